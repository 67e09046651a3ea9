/*
 * Builds model and partial-download paths under the data folder's models folder, and decides
 * presence from file type and exact byte size alone, never from contents.
 */
#include "lm/catalog.h"

#include <string>
#include <system_error>

namespace brivel {

std::filesystem::path models_dir_of(const std::filesystem::path& data_folder) { return data_folder / "models"; }

std::filesystem::path model_path(const std::filesystem::path& models_dir, const ModelFile& entry) {
  return models_dir / std::filesystem::path(std::string(entry.file));
}

std::filesystem::path partial_path(const std::filesystem::path& models_dir, const ModelFile& entry) {
  return models_dir / std::filesystem::path(std::string(entry.file) + ".part");
}

bool model_present(const std::filesystem::path& models_dir, const ModelFile& entry) {
  std::error_code ec;
  const auto path = model_path(models_dir, entry);
  // is_regular_file follows links, so a link to a right-sized file counts; any error, such as a
  // missing folder, answers false.
  if (!std::filesystem::is_regular_file(path, ec) || ec) return false;
  const auto size = std::filesystem::file_size(path, ec);
  // The size must equal the catalog's exactly: one byte short or long counts as absent.
  return !ec && size == entry.size;
}

bool careful_pair_present(const std::filesystem::path& models_dir) {
  return model_present(models_dir, kCarefulBaseModel) && model_present(models_dir, kCarefulInstructModel);
}

}  // namespace brivel
