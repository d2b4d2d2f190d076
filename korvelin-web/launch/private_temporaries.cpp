#include "korvelin-web/launch/private_temporaries.hpp"

#include <utility>

#include "korvelin-support/fs/write.hpp"
#include "korvelin-web/launch/ready_file.hpp"
#include "korvelin-web/service/private_files.hpp"

namespace korvelin::web::launch::private_temporaries {

std::size_t remove_leftovers(const std::filesystem::path& private_dir) {
  constexpr std::pair<std::string_view, std::string_view> forms[] = {
      {service::private_files::kTempPrefix, ""},
      {ready_file::kTempPrefix, ""},
      {kBrowserPagePrefix, kBrowserPageSuffix},
  };
  std::size_t removed = 0;
  for (const auto& [prefix, suffix] : forms) {
    removed += support::fs::remove_leftover_temporaries(private_dir, prefix, suffix).value_or(0);
  }
  return removed;
}

}  // namespace korvelin::web::launch::private_temporaries
