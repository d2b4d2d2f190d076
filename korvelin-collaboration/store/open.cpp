#include "korvelin-collaboration/store/open.hpp"

#include <sys/stat.h>
#include <fcntl.h>

#include <cerrno>
#include <string>

#include "korvelin-collaboration/store/backup.hpp"
#include "korvelin-collaboration/store/header.hpp"
#include "korvelin-collaboration/store/schema.hpp"
#include "korvelin-vocab/ids.hpp"

namespace korvelin::collab::store {

namespace {

using support::fail;

static_assert(kConversationHeader.highest_version == schema::kCurrentVersion,
              "the header rule accepts exactly the versions the schema knows");

constexpr std::string_view kSideSuffixes[] = {"", "-wal", "-shm", "-journal"};

// The later last-write time of the database and its WAL file, in ms since
// 1970 (truncated); writes land in the WAL until a checkpoint, so the main
// file alone lags. Taken before the opening writes anything, so that a
// migration does not make an idle conversation look active just now.
std::optional<std::int64_t> last_write_ms(std::string_view path) {
  std::optional<std::int64_t> latest;
  for (std::string_view suffix : {std::string_view{""}, std::string_view{"-wal"}}) {
    const std::string file = std::string(path) + std::string(suffix);
    struct stat info {};
    if (::fstatat(AT_FDCWD, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (info.st_mtim.tv_sec < 0) continue;
    const std::int64_t ms =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
    if (!latest || ms > *latest) latest = ms;
  }
  return latest;
}

StoreResult<void> run_shape_checks(db::Connection& connection, std::uint32_t version) {
  for (std::string_view check : schema::shape_checks(version)) {
    if (!connection.probe(check)) return fail(ErrorKind::CorruptStore);
  }
  return {};
}

StoreResult<std::string> read_conversation_id(db::Connection& connection) {
  auto row = connection.query_optional<std::string>("SELECT id FROM conversation_identity WHERE singleton=1");
  if (!row || !*row) return fail(ErrorKind::CorruptStore);
  std::string id = std::move(**row);
  if (!vocab::ids::validate_request_id(id)) return fail(ErrorKind::CorruptStore);
  return id;
}

// Step `version` with its journal row; `backup_path` only for the first step
// of this opening.
StoreResult<void> run_step(db::Connection& connection, std::uint32_t version,
                           const std::optional<std::string>& backup_path) {
  for (std::string_view batch : schema::step_batches(version)) {
    KV_TRY_VOID(mapped(connection.execute_script(batch)));
  }
  if (version == 10) {
    KV_TRY(const std::string id, vocab::ids::new_prefixed_id("conversation-"));
    KV_TRY_VOID(mapped(connection.execute("INSERT INTO conversation_identity(singleton,id) VALUES(1,?1)", id)));
  }
  KV_TRY_VOID(mapped(connection.execute("INSERT INTO conversation_migrations VALUES(?1,?2)",
                                        static_cast<std::int64_t>(version), backup_path)));
  return {};
}

struct CurrentSchema {
  std::string conversation_id;
  bool had_schema = false;  // the file carried a versioned schema before
};

// Steps 5 to 11 of the opening: everything inside the immediate transaction.
StoreResult<CurrentSchema> bring_schema_current(db::Connection& connection, std::string_view path,
                                                std::string_view project_id, bool create,
                                                const LabStateTexts& documents) {
  KV_TRY(db::Transaction transaction, sql_begin_immediate(connection));
  KV_TRY(const Header header, read_header(connection, kConversationHeader));
  const std::uint32_t opened_at = header.version;
  if (header.unversioned) {
    if (!create) return fail(ErrorKind::CorruptStore);
    KV_TRY(const std::int64_t tables, count_user_objects(connection, UserObjects::Tables));
    if (tables != 0) return fail(ErrorKind::CorruptStore);
    for (std::string_view batch : schema::step_batches(1)) KV_TRY_VOID(mapped(connection.execute_script(batch)));
    KV_TRY(const std::string fresh, documents.fresh(project_id));
    KV_TRY_VOID(mapped(connection.execute("INSERT INTO lab_state(singleton,project,state) VALUES(1,?1,?2)",
                                          project_id, fresh)));
  }

  KV_TRY(const auto owner,
         mapped(connection.query_one<std::string, std::string>("SELECT project,state FROM lab_state WHERE singleton=1")));
  if (std::get<0>(owner) != project_id) return fail(ErrorKind::Forbidden);
  KV_TRY(const std::string stored_project, documents.project_of(std::get<1>(owner)));
  if (stored_project != project_id) return fail(ErrorKind::Forbidden);

  std::optional<std::string> conversation_id;
  bool copied = false;
  for (std::uint32_t version = 1; version <= schema::kCurrentVersion; ++version) {
    if (version >= 2 && opened_at < version) {
      std::optional<std::string> backup_path;
      // One copy per opening, of the file as it was before it.
      if (opened_at >= 1 && !copied) {
        KV_TRY(std::string copy, backup_before_migration(path, opened_at));
        backup_path = std::move(copy);
        copied = true;
      }
      KV_TRY_VOID(run_step(connection, version, backup_path));
    }
    KV_TRY_VOID(run_shape_checks(connection, version));
    if (version == 10) {
      KV_TRY(std::string id, read_conversation_id(connection));
      conversation_id = std::move(id);
    }
  }
  KV_TRY_VOID(sql_commit(transaction));
  return CurrentSchema{std::move(*conversation_id), !header.unversioned};
}

// Steps 13 and 14: the temporary table and triggers, and the marks.
StoreResult<ReadObservationMarks> install_read_observations(db::Connection& connection,
                                                            std::optional<std::int64_t> file_time) {
  for (std::string_view batch : schema::read_observation_batches()) {
    KV_TRY_VOID(mapped(connection.execute_script(batch)));
  }
  KV_TRY(const auto latest, mapped(connection.query_one<std::int64_t>(schema::kLatestActivity)));
  std::optional<std::int64_t> last_activity;
  if (latest >= 0) last_activity = latest;
  if (!last_activity) last_activity = file_time;
  KV_TRY_VOID(mapped(connection.execute("UPDATE read_observations SET last_activity=?1", last_activity)));
  ReadObservationMarks marks;
  marks.last_activity = last_activity;
  marks.last_activity_changes = connection.total_changes();
  KV_TRY(marks.observed_data_version, read_data_version(connection));
  return marks;
}

}  // namespace

const LabStateTexts& lab_state_texts() {
  static const LabStateTexts texts{
      [](std::string_view project_id) -> StoreResult<std::string> {
        return lab_state::LabState::initial(std::string(project_id)).to_json();
      },
      [](std::string_view stored) -> StoreResult<std::string> {
        KV_TRY(lab_state::LabState state, lab_state::LabState::from_json(stored));
        return std::move(state.project_id);
      }};
  return texts;
}

StoreResult<void> check_database_paths(std::string_view path) {
  for (std::string_view suffix : kSideSuffixes) {
    const std::string file = std::string(path) + std::string(suffix);
    struct stat info {};
    if (::fstatat(AT_FDCWD, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return fail(ErrorKind::Storage);
    }
    if (S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode) || info.st_nlink > 1) return fail(ErrorKind::Forbidden);
  }
  return {};
}

StoreResult<CollaborationStore> open_collaboration_store(std::string_view path, std::string_view project_id,
                                                         bool create, const LabStateTexts& documents) {
  KV_TRY_VOID(vocab::ids::validate_request_id(project_id));
  KV_TRY_VOID(check_database_paths(path));
  const std::optional<std::int64_t> file_time = last_write_ms(path);

  // No URI flag: a path text beginning "file:" must not pick modes or VFS
  // options. No following of links, so the check above still holds at open.
  db::OpenOptions options;
  options.flags = db::OpenFlags::ReadWrite | db::OpenFlags::NoMutex | db::OpenFlags::NoFollow;
  if (create) options.flags = options.flags | db::OpenFlags::Create;
  KV_TRY(db::Connection connection, mapped(db::Connection::open(path, options)));
  KV_TRY_VOID(mapped(connection.set_busy_timeout(kBusyTimeout)));
  KV_TRY_VOID(mapped(connection.set_foreign_keys(true)));

  KV_TRY(CurrentSchema schema, bring_schema_current(connection, path, project_id, create, documents));

  KV_TRY(const std::string mode, mapped(connection.set_journal_mode(db::JournalMode::Wal)));
  if (mode != "wal") return fail(ErrorKind::Storage);
  KV_TRY_VOID(mapped(connection.set_synchronous(db::Synchronous::Normal)));
  KV_TRY(ReadObservationMarks marks, install_read_observations(connection, file_time));

  return CollaborationStore{std::string(project_id), std::move(schema.conversation_id), std::move(connection), {},
                            marks, schema.had_schema};
}

StoreResult<void> release_connection(CollaborationStore& store) {
  if (!store.connection.release()) return fail(ErrorKind::Storage);
  store.lab_state = {};
  store.marks = ReadObservationMarks{};
  return {};
}

}  // namespace korvelin::collab::store
