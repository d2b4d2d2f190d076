// The start-up receipt beside the ready file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "korvelin-web/launch/startup_receipt.hpp"

namespace korvelin::web::launch::startup_receipt {
namespace {

namespace stdfs = std::filesystem;

std::string read(const stdfs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ReceiptWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kv-receipt-XXXXXX";
    root_ = stdfs::canonical(mkdtemp(pattern));
    config_.workspace = root_ / "ws";
    config_.private_state = root_ / "state";
    config_.project_id = "proj";
    stdfs::create_directories(config_.private_state);
    stdfs::create_directories(config_.workspace);
  }
  void TearDown() override { stdfs::remove_all(root_); }

  ReceiptError refusal(const StartupError& error = StartupError::ListenFailed) {
    auto written = write(config_, error);
    EXPECT_FALSE(written);
    return written ? ReceiptError{} : written.error();
  }

  stdfs::path root_;
  LaunchConfig config_;
};

TEST_F(ReceiptWriter, WrittenBesideTheReadyFile) {
  config_.ready_file = config_.private_state / "web-ready-desktop-x.json";
  auto written = write(config_, StartupError::ListenFailed);
  ASSERT_TRUE(written);
  ASSERT_TRUE(written->has_value());
  EXPECT_EQ(**written, config_.private_state / "web-ready-desktop-x.json.startup-error.json");
  EXPECT_EQ(read(**written), "{\"schema_version\":1,\"ready_file\":\"" + config_.ready_file->string() +
                                 "\",\"workspace\":\"" + config_.workspace.string() +
                                 "\",\"project_id\":\"proj\",\"error\":{\"code\":\"listen_failed\",\"message\":"
                                 "\"could not bind the loopback HTTP port\"}}");
  // A second failure with the same ready file leaves the first receipt alone.
  auto again = write(config_, StartupError::ServeFailed);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ReceiptError::Kind::Io);
  EXPECT_TRUE(read(**written).find("listen_failed") != std::string::npos);
}

TEST_F(ReceiptWriter, CarriedCodesAndEscapes) {
  stdfs::create_directories(config_.private_state / "sub");
  config_.ready_file = config_.private_state / "sub" / "r\"q.json";
  auto written = write(config_, StartupError::reported("local_restore_pending", "本机恢复\n尚待核对。"));
  ASSERT_TRUE(written && written->has_value());
  EXPECT_EQ((*written)->parent_path(), config_.private_state / "sub");
  const std::string text = read(**written);
  EXPECT_NE(text.find("\"ready_file\":\"" + (config_.private_state / "sub").string() + "/r\\\"q.json\""),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("\"error\":{\"code\":\"local_restore_pending\",\"message\":\"本机恢复\\n尚待核对。\"}}"));

  config_.ready_file = config_.private_state / "w.json";
  written = write(config_, StartupError::workspace("another Lab owner already holds this workspace"));
  ASSERT_TRUE(written && written->has_value());
  EXPECT_TRUE(read(**written).ends_with(
      "{\"code\":\"workspace_error\",\"message\":\"another Lab owner already holds this workspace\"}}"));
}

TEST_F(ReceiptWriter, NoReceiptWithoutReadyFileOrForUnsafePlaces) {
  EXPECT_EQ(write(config_, StartupError::ListenFailed).value(), std::nullopt);

  const auto unsupported = ReceiptError{ReceiptError::Kind::UnsupportedPath, {}};
  config_.ready_file = root_ / "outside.json";
  EXPECT_EQ(refusal(), unsupported);
  config_.ready_file = "relative/ready.json";
  EXPECT_EQ(refusal(), unsupported);
  config_.ready_file = config_.private_state / "." / "r.json";
  EXPECT_EQ(refusal(), unsupported);
  config_.ready_file = config_.private_state / "a:b.json";
  EXPECT_EQ(refusal(), unsupported);
  stdfs::create_directories(config_.private_state / "dir.json");
  config_.ready_file = config_.private_state / "dir.json";
  EXPECT_EQ(refusal(), unsupported);
  // A parent that is a link, even one pointing back inside.
  stdfs::create_directory_symlink(config_.private_state / "dir.json", config_.private_state / "linked");
  config_.ready_file = config_.private_state / "linked" / "r.json";
  EXPECT_EQ(refusal(), unsupported);
  // A relative workspace.
  config_.ready_file = config_.private_state / "r.json";
  config_.workspace = "ws";
  EXPECT_EQ(refusal(), unsupported);
  EXPECT_FALSE(stdfs::exists(config_.private_state / "r.json.startup-error.json"));
  // A missing parent is an I/O failure.
  config_.workspace = root_ / "ws";
  config_.ready_file = config_.private_state / "missing" / "r.json";
  EXPECT_EQ(refusal().kind, ReceiptError::Kind::Io);
}

TEST_F(ReceiptWriter, AnExistingReadyFileIsFine) {
  config_.ready_file = config_.private_state / "r.json";
  std::ofstream(*config_.ready_file) << "{}";
  EXPECT_TRUE(write(config_, StartupError::ReadyFileExists));
}

TEST_F(ReceiptWriter, InvalidTextAndSizeLimit) {
  config_.ready_file = config_.private_state / "r.json";
  config_.workspace = root_ / std::string("w\xff");
  EXPECT_EQ(refusal().kind, ReceiptError::Kind::InvalidReceipt);
  config_.workspace = root_ / "ws";

  auto base = content(config_, StartupError::reported("c", ""));
  ASSERT_TRUE(base);
  const std::size_t room = kMaxBytes - base->size();
  EXPECT_TRUE(write(config_, StartupError::reported("c", std::string(room, 'm'))));
  config_.ready_file = config_.private_state / "r2.json";
  EXPECT_EQ(refusal(StartupError::reported("c", std::string(room + 1, 'm'))).kind, ReceiptError::Kind::TooLarge);
  EXPECT_EQ(ReceiptError{ReceiptError::Kind::TooLarge}.message(), "startup receipt too large");
}

}  // namespace
}  // namespace korvelin::web::launch::startup_receipt

namespace korvelin::web::launch::startup_receipt {
namespace {

TEST(StartupReceiptRecord, RoundTripAndRefusals) {
  const std::string text =
      "{\"schema_version\":1,\"ready_file\":\"/p/r\\\"x.json\",\"workspace\":\"/w\",\"project_id\":\"p\",\"error\":"
      "{\"code\":\"listen_failed\",\"message\":\"could not bind the loopback HTTP port\"}}";
  auto receipt = json::from_text<StartupReceipt>(text);
  ASSERT_TRUE(receipt) << receipt.error().message;
  EXPECT_EQ(receipt->ready_file, "/p/r\"x.json");
  EXPECT_EQ(receipt->error.code, "listen_failed");
  EXPECT_EQ(json::to_text(*receipt), text);

  struct Row { std::string text; std::string message; };
  for (const Row& row : std::vector<Row>{
           {"{\"schema_version\":1,\"ready_file\":\"r\",\"workspace\":\"w\",\"project_id\":\"p\"}",
            "missing field `error`"},
           {"{\"schema_version\":1,\"ready_file\":\"r\",\"workspace\":\"w\",\"project_id\":\"p\",\"error\":{\"code\":\"c\","
            "\"message\":\"m\"},\"extra\":1}",
            "unknown field `extra`"},
           {"{\"schema_version\":-1,\"ready_file\":\"r\",\"workspace\":\"w\",\"project_id\":\"p\",\"error\":{\"code\":\"c\","
            "\"message\":\"m\"}}",
            "invalid value: integer `-1`, expected u32"},
           {"{\"schema_version\":1,\"ready_file\":\"r\",\"workspace\":\"w\",\"project_id\":\"p\",\"error\":{\"code\":\"c\"}}",
            "missing field `message`"},
       }) {
    auto refused = json::from_text<StartupReceipt>(row.text);
    ASSERT_FALSE(refused) << row.text;
    EXPECT_TRUE(refused.error().message.starts_with(row.message)) << refused.error().message;
  }
}

}  // namespace
}  // namespace korvelin::web::launch::startup_receipt
