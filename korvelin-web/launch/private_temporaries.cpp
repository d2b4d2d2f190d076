#include "korvelin-web/launch/private_temporaries.hpp"

#include "korvelin-support/fs/write.hpp"
#include "korvelin-web/launch/ready_file.hpp"
#include "korvelin-web/service/private_files.hpp"

namespace korvelin::web::launch::private_temporaries {

std::size_t remove_leftovers(const std::filesystem::path& private_dir) {
  const support::fs::TemporaryNameForm forms[] = {
      {service::private_files::kTempPrefix},
      {ready_file::kTempPrefix},
      {kBrowserPagePrefix, kBrowserPageSuffix},
  };
  return support::fs::remove_leftover_temporaries(private_dir, forms).value_or(0);
}

}  // namespace korvelin::web::launch::private_temporaries
