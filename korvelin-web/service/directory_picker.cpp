#include "korvelin-web/service/directory_picker.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "korvelin-support/json/table.hpp"
#include "korvelin-support/platform/thread_name.hpp"
#include "korvelin-support/utf8.hpp"
#include "korvelin-web/service/event_hub.hpp"
#include "korvelin-web/service/folder_dialog.hpp"

namespace korvelin::web::service::directory_picker {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr std::string_view state_words[] = {"pending", "selected", "cancelled", "failed"};
constexpr json::Words state_table{"DirectoryPickerState", state_words};

constexpr Field request_fields[] = {
    field<&PickerRequest::request_id>("request_id"),
    field<&PickerRequest::state>("state"),
    field<&PickerRequest::directory>("directory"),
    field<&PickerRequest::message>("message"),
};
constexpr Record request_form{"DirectoryPickerStatus", request_fields, Unknown::skip};

constexpr Field start_fields[] = {field<&StartRequest::request_id>("request_id")};
constexpr Record start_form{"StartRequest", start_fields, Unknown::refuse};

constexpr Field support_fields[] = {field<&PickerSupport::supported>("supported")};
constexpr Record support_form{"DirectoryPickerSupport", support_fields, Unknown::skip};

// A chosen folder is usable when it is absolute, names an existing directory
// (links followed) and is UTF-8 text.
std::optional<std::string> usable_folder(const std::filesystem::path& chosen) {
  if (!chosen.is_absolute() || !support::utf8::valid(chosen.native())) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::is_directory(chosen, error)) return std::nullopt;
  return chosen.native();
}

}  // namespace

const json::Words& describe(json::of<PickerState>) { return state_table; }
const json::Record& describe(json::of<PickerRequest>) { return request_form; }
const json::Record& describe(json::of<StartRequest>) { return start_form; }
const json::Record& describe(json::of<PickerSupport>) { return support_form; }

bool is_valid_request_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

void DirectoryPicker::attach_events(std::shared_ptr<EventHub> hub) {
  std::shared_ptr<EventHub> none;
  hub_.compare_exchange_strong(none, std::move(hub));
}

void DirectoryPicker::publish(const PickerRequest& request) {
  if (const auto hub = hub_.load()) hub->publish_operation("directory_picker", request.request_id, json::word(request.state));
}

void DirectoryPicker::stop_locked(State& state) {
  state.stopping = true;
  if (!state.active) return;
  const std::string active = *std::exchange(state.active, std::nullopt);
  for (PickerRequest& request : state.kept) {
    if (request.request_id != active) continue;
    request.state = PickerState::Cancelled;
    request.message = std::string(kCancelledByStop);
    publish(request);
  }
}

std::expected<DirectoryPicker::Locked, ServiceError> DirectoryPicker::lock() {
  auto locked = state_.lock();
  if (!locked) return std::unexpected(ServiceError::Storage);
  if (stop_signal_.is_set()) stop_locked(**locked);
  return std::move(*locked);
}

std::expected<PickerRequest, ServiceError> DirectoryPicker::pick(const StartRequest& start) {
  if (!is_valid_request_id(start.request_id)) return std::unexpected(ServiceError::InvalidRequest);
  PickerRequest created;
  {
    auto locked = lock();
    if (!locked) return std::unexpected(locked.error());
    State& state = **locked;
    const auto kept = std::find_if(state.kept.begin(), state.kept.end(),
                                   [&](const PickerRequest& r) { return r.request_id == start.request_id; });
    if (kept != state.kept.end()) return *kept;  // a repeated start opens no second dialog
    if (state.stopping) return std::unexpected(ServiceError::PickerStopping);
    if (!dialog_->available()) return std::unexpected(ServiceError::PickerUnsupported);
    if (state.active) return std::unexpected(ServiceError::PickerBusy);
    created = PickerRequest{start.request_id, PickerState::Pending, std::nullopt, std::nullopt};
    state.active = start.request_id;
    state.kept.push_back(created);
    while (state.kept.size() > kKeptRequests) state.kept.pop_front();
  }
  publish(created);
  if (!start_dialog_thread(created.request_id)) {
    complete(created.request_id, std::unexpected(DialogFailure::CannotOpen));
    return status(created.request_id);
  }
  return created;
}

bool DirectoryPicker::start_dialog_thread(const std::string& request_id) {
  try {
    std::thread([picker = weak_from_this(), dialog = dialog_, request_id] {
      platform::set_current_thread_name("korvelin-directory-picker");
      std::expected<std::optional<std::filesystem::path>, DialogFailure> outcome =
          std::unexpected(DialogFailure::CannotOpen);
      try {
        outcome = dialog->pick_folder();
      } catch (...) {
        outcome = std::unexpected(DialogFailure::CannotOpen);
      }
      // The picker may be gone by the time the dialog closes.
      if (const auto alive = picker.lock()) alive->complete(request_id, outcome);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void DirectoryPicker::complete(const std::string& request_id,
                               const std::expected<std::optional<std::filesystem::path>, DialogFailure>& outcome) {
  auto locked = lock();
  if (!locked) return;
  State& state = **locked;
  if (state.stopping || state.active != request_id) return;
  state.active.reset();
  const auto request = std::find_if(state.kept.begin(), state.kept.end(),
                                    [&](const PickerRequest& r) { return r.request_id == request_id; });
  if (request == state.kept.end()) return;
  if (!outcome) {
    request->state = PickerState::Failed;
    request->message = std::string(outcome.error() == DialogFailure::CannotOpen ? kCannotOpen : kChosenUnavailable);
  } else if (!*outcome) {
    request->state = PickerState::Cancelled;
  } else if (auto folder = usable_folder(**outcome)) {
    request->state = PickerState::Selected;
    request->directory = std::move(*folder);
  } else {
    request->state = PickerState::Failed;
    request->message = std::string(kChosenUnavailable);
  }
  publish(*request);
}

std::expected<PickerRequest, ServiceError> DirectoryPicker::status(std::string_view request_id) {
  if (!is_valid_request_id(request_id)) return std::unexpected(ServiceError::InvalidRequest);
  auto locked = lock();
  if (!locked) return std::unexpected(locked.error());
  for (const PickerRequest& request : (**locked).kept) {
    if (request.request_id == request_id) return request;
  }
  return std::unexpected(ServiceError::NotFound);
}

void DirectoryPicker::cancel_for_shutdown() {
  auto locked = state_.lock();
  if (!locked) return;
  stop_locked(**locked);
}

std::shared_ptr<DirectoryPicker> create(std::shared_ptr<FolderDialog> dialog, support::WatchedFlag stop_signal) {
  if (!dialog) dialog = system_folder_dialog();
  return std::make_shared<DirectoryPicker>(std::move(dialog), std::move(stop_signal));
}

}  // namespace korvelin::web::service::directory_picker
