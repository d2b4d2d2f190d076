#pragma once
// Shorthands for the task operations' refusals (their .cpp files only).
#include "korvelin-vocab/task_error.hpp"

#include <expected>

namespace korvelin::domain::task::detail {

inline std::unexpected<vocab::TaskError> refuse(vocab::TaskError error) { return std::unexpected(error); }
inline std::unexpected<vocab::TaskError> blank(vocab::TextField field) {
  return std::unexpected(vocab::TaskError::blank_text(field));
}

}  // namespace korvelin::domain::task::detail
