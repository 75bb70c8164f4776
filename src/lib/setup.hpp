#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace qlr {

// Copies the top-level regular files of the sibling application's folder into the data
// folder when the data folder is missing or empty; then makes sure the data folder exists.
void prepare_data_folder(const std::filesystem::path& data, const std::filesystem::path& sibling);

// Removes the temporary files that killed whole-file writes left in the data folder.
void remove_leftover_temps(const std::filesystem::path& data);

// The setup hook: data folder, one-time import, left-over temporary files, DATA_DIR, background services.
Result<void> setup_app();

}  // namespace qlr
