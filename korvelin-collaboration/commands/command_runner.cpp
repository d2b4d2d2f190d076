#include "korvelin-collaboration/commands/command_runner.hpp"

#include "korvelin-vocab/ids.hpp"

namespace korvelin::collab::commands::runner {

Applied run(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
            StoreResult<std::string> request, const store::Change<void>& change) {
  KV_TRY(std::string text, std::move(request));
  return store::execute_command<void>(store, command_id, expected, std::move(text), change);
}

StoreResult<std::string> run_fresh(CollaborationStore& store, std::string_view prefix,
                                   StoreResult<std::string> request, const store::Change<void>& change) {
  KV_TRY(std::string command_id, vocab::ids::new_prefixed_id(prefix));
  KV_TRY_VOID(run(store, command_id, std::move(request), change));
  return command_id;
}

}  // namespace korvelin::collab::commands::runner
