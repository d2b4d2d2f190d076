#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "korvelin-vocab/workspace/owner_locks.hpp"

namespace korvelin::vocab::workspace {
namespace {

namespace stdfs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = stdfs::temp_directory_path() / ("korvelin-owner-test-" + std::to_string(rd()) + std::to_string(::getpid()));
    stdfs::create_directories(path_);
    path_ = stdfs::canonical(path_);
  }
  ~TempDir() {
    std::error_code ec;
    stdfs::remove_all(path_, ec);
  }
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

void write_file(const stdfs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string read_file(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class OwnerLocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path() / "locks";
    workspace = dir.path() / "work";
    private_dir = dir.path() / "private";
    stdfs::create_directories(workspace);
    stdfs::create_directories(private_dir);
  }
  Result<std::shared_ptr<OwnerLocks>> acquire(const stdfs::path& w, const stdfs::path& p,
                                              const std::string& project = "proj") {
    return acquire_owner_locks(w, p, project, root);
  }
  stdfs::path lock_dir(const stdfs::path& p) { return *lock_directory_path(root, p); }

  TempDir dir;
  stdfs::path root, workspace, private_dir;
};

TEST_F(OwnerLocksTest, TakesOwnershipAndWritesIdenticalRecords) {
  auto owner = acquire(workspace, private_dir);
  ASSERT_TRUE(owner) << owner.error().message();
  EXPECT_EQ((*owner)->workspace, workspace);
  EXPECT_EQ((*owner)->private_directory, private_dir);
  const std::string expected = R"({"format":1,"project":"proj","workspace":")" + workspace.native() +
                               R"(","private_directory":")" + private_dir.native() + R"("})";
  EXPECT_EQ(read_file(lock_dir(workspace) / "owner.json"), expected);
  EXPECT_EQ(read_file(private_dir / ".korvelin-private.json"), expected);
  // The workspace itself holds no ownership file.
  EXPECT_FALSE(stdfs::exists(workspace / ".korvelin-owner.json"));
  EXPECT_FALSE(stdfs::exists(workspace / ".korvelin-owner.lock"));
  EXPECT_EQ(stdfs::status(root).permissions() & stdfs::perms::all, stdfs::perms::owner_all);
}

TEST_F(OwnerLocksTest, SecondOwnerIsRefusedUntilTheFirstLetsGo) {
  auto first = acquire(workspace, private_dir);
  ASSERT_TRUE(first);
  // Same workspace, any private directory: stopped at the workspace lock.
  const auto other_private = dir.path() / "private2";
  stdfs::create_directories(other_private);
  auto second = acquire(workspace, other_private);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), WorkspaceError::AlreadyOwned);
  EXPECT_FALSE(stdfs::exists(other_private / ".korvelin-private.json"));
  // Another workspace with the same private directory: stopped at the private lock.
  const auto other_workspace = dir.path() / "work2";
  stdfs::create_directories(other_workspace);
  auto third = acquire(other_workspace, private_dir);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), WorkspaceError::AlreadyOwned);
  EXPECT_TRUE(stdfs::exists(lock_dir(other_workspace) / "owner.lock"));

  first->reset();
  EXPECT_TRUE(acquire(workspace, private_dir));
}

TEST_F(OwnerLocksTest, OverlappingDirectoriesAreRefusedBeforeAnyFileIsTouched) {
  const auto inside = workspace / "state";
  stdfs::create_directories(inside);
  for (const auto& [w, p] : std::vector<std::pair<stdfs::path, stdfs::path>>{
           {workspace, workspace}, {workspace, inside}, {inside, workspace}}) {
    auto result = acquire(w, p);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), WorkspaceError::Overlap);
  }
  EXPECT_FALSE(stdfs::exists(root));
}

TEST_F(OwnerLocksTest, RecordsOfAnotherBindingOrRoleAreRefused) {
  ASSERT_TRUE(acquire(workspace, private_dir));  // writes the records, then releases
  auto other_project = acquire(workspace, private_dir, "other");
  ASSERT_FALSE(other_project);
  EXPECT_EQ(other_project.error(), WorkspaceError::OwnerMismatch);

  // A workspace that serves as a private directory elsewhere.
  const auto w2 = dir.path() / "w2";
  const auto p2 = dir.path() / "p2";
  stdfs::create_directories(w2);
  stdfs::create_directories(p2);
  write_file(w2 / ".korvelin-private.json", "{}");
  auto role = acquire(w2, p2);
  ASSERT_FALSE(role);
  EXPECT_EQ(role.error(), WorkspaceError::RoleConflict);

  // A private directory that is somebody's workspace (older layout).
  const auto w3 = dir.path() / "w3";
  const auto p3 = dir.path() / "p3";
  stdfs::create_directories(w3);
  stdfs::create_directories(p3);
  write_file(p3 / ".korvelin-owner.json", "{}");
  auto role2 = acquire(w3, p3);
  ASSERT_FALSE(role2);
  EXPECT_EQ(role2.error(), WorkspaceError::RoleConflict);
}

TEST_F(OwnerLocksTest, OlderLayoutIsConverted) {
  const std::string record = R"({"format":1,"project":"proj","workspace":")" + workspace.native() +
                             R"(","private_directory":")" + private_dir.native() + R"("})";
  write_file(workspace / ".korvelin-owner.json", record);
  write_file(workspace / ".korvelin-owner.lock", "");
  auto owner = acquire(workspace, private_dir);
  ASSERT_TRUE(owner) << owner.error().message();
  EXPECT_FALSE(stdfs::exists(workspace / ".korvelin-owner.json"));
  EXPECT_FALSE(stdfs::exists(workspace / ".korvelin-owner.lock"));
  EXPECT_EQ(read_file(lock_dir(workspace) / "owner.json"), read_file(private_dir / ".korvelin-private.json"));
}

TEST_F(OwnerLocksTest, UntrustworthyFilesNeedReconciliation) {
  // A lock file with content.
  write_file(private_dir / ".korvelin-owner.lock", "x");
  auto result = acquire(workspace, private_dir);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), WorkspaceError::NeedsReconciliation);
  stdfs::remove(private_dir / ".korvelin-owner.lock");
  // A task store file with a second hard link.
  write_file(private_dir / "lab.sqlite", "");
  stdfs::create_hard_link(private_dir / "lab.sqlite", dir.path() / "copy");
  result = acquire(workspace, private_dir);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), WorkspaceError::LinkedPath);
}

TEST(BindingRecord, ReadsBothFormsAndRefusesEverythingElse) {
  const std::map<std::string, std::optional<WorkspaceError::Kind>> cases{
      {R"({"format":1,"project":"p","workspace":"/w","private_directory":"/p"})", std::nullopt},
      {R"([1,"p","/w","/p"])", std::nullopt},
      {R"({"private_directory":"/p","workspace":"/w","project":"p","format":1})", std::nullopt},
      {R"({"format":2,"project":"p","workspace":"/w","private_directory":"/p"})", WorkspaceError::UnsupportedFormat},
      {R"({"format":1,"project":"p","workspace":"/w"})", WorkspaceError::NeedsReconciliation},
      {R"({"format":1,"project":"p","workspace":"/w","private_directory":"/p","x":1})",
       WorkspaceError::NeedsReconciliation},
      {R"({"format":1,"project":"p","project":"p","workspace":"/w","private_directory":"/p"})",
       WorkspaceError::NeedsReconciliation},
      {R"({"format":1,"project":"p")", WorkspaceError::NeedsReconciliation},
      {R"([1,"p","/w"])", WorkspaceError::NeedsReconciliation},
  };
  for (const auto& [text, expected] : cases) {
    const auto binding = parse_binding(text);
    if (expected) {
      ASSERT_FALSE(binding) << text;
      EXPECT_EQ(binding.error(), *expected) << text;
    } else {
      ASSERT_TRUE(binding) << text;
      EXPECT_EQ(binding->project, "p");
      EXPECT_EQ(binding->private_directory, "/p");
    }
  }
}

TEST(BindingRecord, FileSizeLimitAndPlainFileRules) {
  TempDir dir;
  const auto path = dir.path() / "owner.json";
  std::string record = R"({"format":1,"project":"p","workspace":"/w","private_directory":"/p"})";
  record.append(65'536 - record.size(), ' ');
  write_file(path, record);
  EXPECT_TRUE(read_binding_file(path));
  write_file(path, record + " ");
  EXPECT_EQ(read_binding_file(path).error(), WorkspaceError::NeedsReconciliation);

  stdfs::remove(path);
  stdfs::create_directory(path);
  EXPECT_EQ(read_binding_file(path).error(), WorkspaceError::NeedsReconciliation);
  stdfs::remove(path);
  write_file(dir.path() / "real", "{}");
  stdfs::create_hard_link(dir.path() / "real", path);
  EXPECT_EQ(read_binding_file(path).error(), WorkspaceError::LinkedPath);
  stdfs::remove(path);
  stdfs::create_symlink(dir.path() / "real", path);
  EXPECT_EQ(read_binding_file(path).error(), WorkspaceError::LinkedPath);
}

TEST(ConversationIds, Rules) {
  for (const std::string& id : std::vector<std::string>{"Default", "a-1", std::string(128, 'x')}) EXPECT_TRUE(check_conversation_id(id)) << id;
  for (const std::string& id : std::vector<std::string>{"default", "", std::string(129, 'x'), "a_b", "a b"}) {
    EXPECT_FALSE(check_conversation_id(id)) << id;
  }
}

TEST_F(OwnerLocksTest, ConversationLockIsExclusiveAndChecksItsMarker) {
  auto owner = acquire(workspace, private_dir);
  ASSERT_TRUE(owner);
  auto conversation = acquire_conversation_lock(*owner, "c1", root);
  ASSERT_TRUE(conversation) << conversation.error().message();
  EXPECT_TRUE(stdfs::exists(private_dir / "conversations" / "c1" / ".korvelin-conversation.json"));
  auto again = acquire_conversation_lock(*owner, "c1", root);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), WorkspaceError::AlreadyOwned);
  conversation->reset();
  EXPECT_TRUE(acquire_conversation_lock(*owner, "c1", root));

  write_file(private_dir / "conversations" / "c1" / ".korvelin-conversation.json",
             R"({"format":1,"project":"proj","conversation":"c2","workspace":")" + workspace.native() +
                 R"(","private_directory":")" + (private_dir / "conversations" / "c1").native() + R"("})");
  auto mismatch = acquire_conversation_lock(*owner, "c1", root);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), WorkspaceError::OwnerMismatch);
  EXPECT_EQ(acquire_conversation_lock(*owner, "default", root).error(), WorkspaceError::NeedsReconciliation);
}

TEST_F(OwnerLocksTest, ReadOwnerBindingTakesNoLock) {
  EXPECT_FALSE(*read_owner_binding(workspace, root));
  auto owner = acquire(workspace, private_dir);
  ASSERT_TRUE(owner);
  auto binding = read_owner_binding(workspace, root);
  ASSERT_TRUE(binding && *binding);
  EXPECT_EQ((*binding)->project, "proj");
}

TEST(LocksRoot, EnvironmentRules) {
  const auto env = [](std::map<std::string, std::string> vars) {
    return [vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  };
  EXPECT_EQ(locks_root(env({{"KORVELIN_WORKSPACE_LOCKS_DIR", "/x/locks"}, {"HOME", "/home/u"}})), "/x/locks");
  EXPECT_EQ(locks_root(env({{"KORVELIN_WORKSPACE_LOCKS_DIR", "rel"}, {"HOME", "/home/u"}})),
            "/home/u/.local/share/korvelin/workspace-locks");
  EXPECT_EQ(locks_root(env({{"KORVELIN_WORKSPACE_LOCKS_DIR", ""}, {"XDG_RUNTIME_DIR", "/run/user/1"}})),
            "/run/user/1/korvelin-workspace-locks");
}

TEST(OwnerKey, SameKeyForSpellingsOfOnePathAndForAPathCreatedLater) {
  TempDir dir;
  const auto key = owner_key(dir.path());
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 64u);
  EXPECT_EQ(*owner_key(dir.path().native() + "/"), *key);
  EXPECT_EQ(*owner_key(dir.path().native() + "//./"), *key);
  const auto later = dir.path() / "a" / "b";
  const auto before = owner_key(later);
  stdfs::create_directories(later);
  EXPECT_EQ(*owner_key(later), *before);
  EXPECT_EQ(owner_key("relative").error(), WorkspaceError::NotAbsolute);
}

}  // namespace
}  // namespace korvelin::vocab::workspace
