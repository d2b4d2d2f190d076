// The poisoned-lock guard: a holder that fails marks the lock for good, a
// holder that returns (or no longer holds it) does not.
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "korvelin-support/poisonable.hpp"

namespace korvelin::support {
namespace {

TEST(Poisonable, OnlyAHolderLeftByAnExceptionPoisonsTheLock) {
  Poisonable<std::vector<int>> values(std::vector<int>{1});
  // Guards that no longer hold the lock when an exception passes them.
  try {
    auto locked = values.lock();
    ASSERT_TRUE(locked.has_value());
    {
      auto moved = std::move(*locked);
      moved->push_back(2);
    }
    throw std::runtime_error("after the moved guard was left");
  } catch (const std::runtime_error&) {
  }
  try {
    auto locked = values.lock();
    ASSERT_TRUE(locked.has_value());
    locked->unlock();
    throw std::runtime_error("after release");
  } catch (const std::runtime_error&) {
  }
  // A holder taken while another exception unwinds, and left normally.
  try {
    struct TakesTheLockWhileUnwinding {
      Poisonable<std::vector<int>>& values;
      ~TakesTheLockWhileUnwinding() {
        auto locked = values.lock();
        if (locked) (*locked)->push_back(3);
      }
    } during{values};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  {
    auto locked = values.lock();
    ASSERT_TRUE(locked.has_value());
    EXPECT_EQ(**locked, (std::vector<int>{1, 2, 3}));
  }

  try {
    auto locked = values.lock();
    ASSERT_TRUE(locked.has_value());
    (*locked)->push_back(4);
    throw std::runtime_error("half changed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(values.lock().has_value());
  EXPECT_FALSE(values.lock().has_value());  // for good

  Poisonable<int> marked;
  marked.poison();
  EXPECT_FALSE(marked.lock().has_value());
}

}  // namespace
}  // namespace korvelin::support
