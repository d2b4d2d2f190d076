#pragma once
// What the service status and the whole-service shutdown need of one open
// project or conversation: its engine's registration, a read-only view of its
// conversation state, its queued input, tasks, turns, questions and recovery
// items, and the pause and closing of its agents for a shutdown. The
// conversation engine implements this for every context it opens; the
// service code sees nothing else of it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvelin-support/json/error.hpp"
#include "korvelin-support/poisonable.hpp"
#include "korvelin-vocab/application_error.hpp"
#include "korvelin-vocab/collaboration_error.hpp"
#include "korvelin-web/exec/store_permit.hpp"

namespace korvelin::web::service {

// The members of a conversation's stored state that the scope reads.
struct LabStateView {
  bool paused = false;      // control "paused" (else "active")
  bool fine_mode = false;   // mode "fine" (else "automatic")
  std::uint64_t max_turns = 0;
  bool native_config = false;
  bool model_calls = false;
  struct Coordinator {
    std::string instance_id;
    std::optional<std::string> session_id;
  };
  std::optional<Coordinator> coordinator;
  // Instance key → the instance record in its stored JSON form.
  std::map<std::string, json::Value> instances;
  std::vector<std::string> executor_ids;
  struct Approval {
    std::optional<bool> decision;
    bool awaits_settlement = false;  // still needs the user's decision or a delivery check
  };
  std::map<std::string, Approval> approvals;
  std::vector<std::string> session_recoveries;      // keys, in key order
  std::vector<std::string> recovery_confirmations;  // keys, in key order
};

// Queued messages with a recipient, split by whether their target run counts
// them as retired, and the sequence number of the last user message.
struct QueuedCounts {
  std::uint64_t pending = 0;
  std::uint64_t retired = 0;
  std::uint64_t last_user = 0;
};

// One task as the scope summarises it.
struct TaskScope {
  std::string task_id;
  std::uint32_t revision = 0;                       // of the task's last step
  std::vector<std::string> authorizations;          // ids, in the task's order
  std::vector<std::pair<std::string, bool>> runs;   // run id, withdrawal-blocking flag
  bool finished = false;                            // status Completed or Cancelled
};

struct TaskPage {
  std::vector<TaskScope> tasks;          // ascending task id
  std::optional<std::string> next_cursor;  // only when more tasks follow
};

class ScopeEngine {
 public:
  virtual ~ScopeEngine() = default;

  // Registration of the engine's project and conversation.
  virtual std::string project_id() const = 0;
  virtual std::string conversation_id() const = 0;
  virtual std::string conversation_name() const = 0;
  virtual std::string project_name() const = 0;
  virtual std::filesystem::path workspace() const = 0;
  // A closed engine answers every call with NotFound.
  virtual bool closed() const = 0;
  virtual std::uint64_t conversation_count() const = 0;

  virtual std::expected<LabStateView, vocab::CollaborationErrorKind> read_lab_state() = 0;
  virtual std::expected<QueuedCounts, vocab::CollaborationErrorKind> queued_counts_by_target() = 0;
  // Tasks with ids greater than `cursor`, in one read transaction.
  virtual std::expected<TaskPage, vocab::ApplicationError> page_task_ids(const std::optional<std::string>& cursor,
                                                                        std::size_t page_size) = 0;
  // The states of the turns the store marks active, in id order.
  virtual std::expected<std::vector<std::string>, vocab::CollaborationErrorKind> active_turn_states() = 0;
  // The number of the conversation's open questions.
  virtual std::expected<std::uint64_t, vocab::CollaborationErrorKind> open_question_count() = 0;
  virtual std::expected<std::size_t, vocab::CollaborationErrorKind> recovery_item_count() = 0;

  // Marks the engine as pausing for the service and, unless the conversation
  // is paused already, records the pause.
  virtual std::expected<void, vocab::CollaborationErrorKind> record_service_pause() = 0;
  // Records the pause, then closes every live agent session and finishes the
  // pending stop work within its deadline.
  virtual std::expected<void, vocab::CollaborationErrorKind> pause_for_service() = 0;
  // Whether live work of the conversation remains (active turns, live sessions).
  virtual std::expected<bool, vocab::CollaborationErrorKind> service_pause_status() = 0;

  // Closes the conversation and gives back what it holds of the workspace
  // ownership, now rather than when the last reference to the scope goes
  // (a connection still finishing on an I/O thread may hold one). Every
  // later call answers as for a closed engine. Used when the service that
  // opened the scope is dropped.
  virtual void release() {}
};

// One open project scope: its engine behind the engine lock, and its 64
// store-work permits.
struct ScopeContext {
  std::shared_ptr<support::Poisonable<std::shared_ptr<ScopeEngine>>> engine;
  std::shared_ptr<exec::AsyncSemaphore> store_permits;
};

}  // namespace korvelin::web::service
