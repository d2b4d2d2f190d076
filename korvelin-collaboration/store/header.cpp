#include "korvelin-collaboration/store/header.hpp"

namespace korvelin::collab::store {

StoreResult<Header> judge_header(const HeaderRule& rule, std::int64_t user_version,
                                 std::optional<std::int64_t> application_id) {
  const std::int64_t wanted_id = rule.application_id ? static_cast<std::int64_t>(*rule.application_id) : 0;
  const std::int64_t found_id = application_id.value_or(0);
  if (user_version == 0 && found_id == 0) return Header{true, 0};
  if (rule.application_id && found_id != wanted_id) return std::unexpected(ErrorKind::CorruptStore);
  if (user_version < rule.lowest_version || user_version > rule.highest_version) {
    return std::unexpected(ErrorKind::CorruptStore);
  }
  return Header{false, static_cast<std::uint32_t>(user_version)};
}

StoreResult<Header> read_header(db::Connection& connection, const HeaderRule& rule) {
  std::int64_t version = 0;
  std::optional<std::int64_t> application_id;
  if (rule.width == HeaderWidth::Signed64) {
    KV_TRY(version, read_pragma<std::int64_t>(connection, db::Pragma::UserVersion));
    if (rule.application_id) {
      KV_TRY(application_id, read_pragma<std::int64_t>(connection, db::Pragma::ApplicationId));
    }
  } else {
    KV_TRY(const std::uint32_t narrow, read_pragma<std::uint32_t>(connection, db::Pragma::UserVersion));
    version = narrow;
    if (rule.application_id) {
      KV_TRY(const std::uint32_t id, read_pragma<std::uint32_t>(connection, db::Pragma::ApplicationId));
      application_id = id;
    }
  }
  return judge_header(rule, version, application_id);
}

StoreResult<std::int64_t> count_user_objects(db::Connection& connection, UserObjects which) {
  return mapped(connection.query_one<std::int64_t>(
      which == UserObjects::Tables
          ? "SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
          : "SELECT count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"));
}

}  // namespace korvelin::collab::store
