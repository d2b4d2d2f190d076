#include "korvelin-application/sqlite/pages.hpp"

#include "korvelin-support/json/writer.hpp"

namespace korvelin::application::sqlite {

Result<KeysetPage<LoadedTask, std::string>> page_task_ids(TaskStore& store, std::optional<std::string_view> cursor,
                                                          std::uint16_t limit) {
  return in_read_transaction(store, [&](db::Connection& connection) -> Result<KeysetPage<LoadedTask, std::string>> {
    KV_TRY(const std::vector<std::string> ids,
           mapped(connection.query_all<std::string>("SELECT id FROM tasks WHERE id>?1 ORDER BY id LIMIT ?2",
                                                    cursor.value_or(std::string_view("")),
                                                    static_cast<std::uint32_t>(limit) + 1)));
    return load_page(ids, limit,
                     [&](const std::string& id) { return replay_task(connection, store.project_id, id); });
  });
}

Result<std::vector<LoadedTask>> tasks_by_dispatched_runs(TaskStore& store, const std::vector<std::string>& run_ids) {
  std::string runs = "[";
  for (const std::string& run : run_ids) {
    if (runs.size() > 1) runs += ',';
    json::write_string(runs, run);
  }
  runs += ']';
  return in_read_transaction(store, [&](db::Connection& connection) -> Result<std::vector<LoadedTask>> {
    KV_TRY(const std::vector<std::string> ids,
           mapped(connection.query_all<std::string>(
               "SELECT DISTINCT task_id FROM task_steps WHERE json_extract(operation,'$.Dispatch.run') IN "
               "(SELECT value FROM json_each(?1)) ORDER BY task_id",
               runs)));
    std::vector<LoadedTask> tasks;
    tasks.reserve(ids.size());
    for (const std::string& id : ids) {
      KV_TRY(LoadedTask task, replay_task(connection, store.project_id, id));
      tasks.push_back(std::move(task));
    }
    return tasks;
  });
}

Result<std::vector<std::string>> all_task_ids(WriteTransaction& transaction) {
  return mapped(transaction.connection().query_all<std::string>("SELECT id FROM tasks ORDER BY id"));
}

}  // namespace korvelin::application::sqlite
