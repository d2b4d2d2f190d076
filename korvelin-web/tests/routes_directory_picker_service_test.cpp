#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "korvelin-web/service/directory_picker.hpp"
#include "korvelin-web/service/service_state.hpp"
#include "korvelin-web/tests/assembled_service.hpp"

namespace korvelin::web {
namespace {

using namespace korvelin::web::service;
using namespace korvelin::web::launch;

// A dialog that stays open until the test ends it.
class OpenDialog final : public directory_picker::FolderDialog {
 public:
  bool available() override { return true; }
  std::expected<std::optional<std::filesystem::path>, directory_picker::DialogFailure> pick_folder() override {
    std::unique_lock lock(mutex_);
    closed_.wait(lock, [&] { return closing_; });
    return std::filesystem::path("/");
  }
  void close() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    closed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable closed_;
  bool closing_ = false;
};

using PickerService = testing::AssembledService;

TEST_F(PickerService, TheServiceStopCancelsTheOpenDialog) {
  auto dialog = std::make_shared<OpenDialog>();
  launch::ServeInputs inputs;
  inputs.folder_dialog = dialog;
  ASSERT_TRUE(start(std::move(inputs))) << failure_->receipt_message();

  EXPECT_EQ(call("GET", "/api/v1/directory-picker").body(), R"({"supported":true})");
  auto answer = call("POST", "/api/v1/directory-picker", R"({"request_id":"w-1"})");
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer.body(), R"({"request_id":"w-1","state":"pending","directory":null,"message":null})");
  EXPECT_EQ(call("POST", "/api/v1/directory-picker", R"({"request_id":"w-2"})").result_int(), 409);

  service_state::request_stop(*service_->service_state());
  answer = call("GET", "/api/v1/directory-picker/w-1");
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer.body(), R"({"request_id":"w-1","state":"cancelled","directory":null,)"
                           R"("message":"服务正在退出，本次目录选择已取消。"})");
  // The choice made in the dialog after the stop changes nothing.
  dialog->close();
  EXPECT_EQ(call("GET", "/api/v1/directory-picker/w-1").body(), answer.body());
}

}  // namespace
}  // namespace korvelin::web
