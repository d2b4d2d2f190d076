#pragma once
// The system folder dialog on Linux: `zenity --file-selection --directory`,
// found on PATH and started directly (no shell), bound to the service like
// every child. Without zenity the platform offers no folder dialog.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "korvelin-web/service/directory_picker.hpp"

namespace korvelin::web::service::directory_picker {

// The first executable regular file named `name` in the absolute entries of
// PATH (empty and relative entries are skipped: they would search the
// service's working directory).
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Available while zenity is on PATH. Closing the dialog without a choice and
// any failure of the dialog itself give no choice.
std::shared_ptr<FolderDialog> system_folder_dialog();

}  // namespace korvelin::web::service::directory_picker
