#include "korvelin-domain/task_projection.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::domain::task {
namespace {

using namespace json::table;
using P = TaskProjection;

constexpr json::Field projection_fields[] = {
    field<&P::revision>("revision"),
    field<&P::status>("status"),
    field<&P::authorizations>("authorizations"),
    field<&P::runs>("runs"),
    field<&P::submissions>("submissions"),
    field<&P::reviews>("reviews"),
    field<&P::reopenings>("reopenings"),
    field<&P::controls>("controls"),
    field<&P::review_candidate>("review_candidate"),
    field<&P::acceptance>("acceptance"),
};
constexpr json::Record projection{"TaskProjection", projection_fields, json::Unknown::refuse};

// The id itself when some entry of `list` carries it, else none.
template <class T>
std::optional<std::string> present_id(const std::optional<std::string>& id, const std::vector<T>& list) {
  if (!id) return std::nullopt;
  for (const T& entry : list) {
    if (entry.id == *id) return entry.id;
  }
  return std::nullopt;
}

}  // namespace

const json::Record& describe(json::of<TaskProjection>) { return projection; }

TaskProjection TaskProjection::of(const Task& task) {
  return TaskProjection{
      task.current_revision(),
      task.status(),
      task.authorizations.size(),
      task.runs.size(),
      task.submissions.size(),
      task.reviews.size(),
      task.reopenings.size(),
      task.controls.size(),
      present_id(task.review_candidate, task.submissions),
      present_id(task.acceptance, task.reviews),
  };
}

std::string TaskProjection::to_text() const { return json::to_text(*this); }

std::string projection_text(const Task& task) { return TaskProjection::of(task).to_text(); }

}  // namespace korvelin::domain::task
