/*
 * Builds the product folder around the downloaded assets. choose_product_folder reserves a fresh
 * folder with mkdir, and create_kind_folders adds the CATEGORIES sub-folders. The review files and
 * the manifest are then written into that tree, so the review sub-folder must exist before
 * write_review_files runs. Every file goes through write_file, which never follows a link and
 * finishes partial writes; each failure is raised through file_failure with its errno.
 */
#include "app/product/product_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/domain/json.h"
#include "app/platform/posix_file.h"
#include "app/product/product_archive.h"
#include "app/product/product_errors.h"
#include "app/product/product_file_names.h"

namespace kovra::product {
namespace {

// "_" and the largest number a folder name may carry.
constexpr std::size_t NUMBER_SUFFIX_BYTES = 5;

bool entry_exists(const std::filesystem::path& path) {
  struct stat status {};
  // lstat counts a link itself, even a dangling one, as an entry; any error other than ENOENT is
  // raised rather than read as a free name.
  if (::lstat(path.c_str(), &status) == 0) return true;
  if (errno == ENOENT) return false;
  file_failure("save location cannot be read", errno);
}

void make_folder(const std::filesystem::path& path) {
  // Unlike the loop in choose_product_folder, an existing entry is not skipped here but reported
  // as a failure.
  if (::mkdir(path.c_str(), 0777) != 0) file_failure("folder cannot be created", errno);
}

// Writes `bytes` into `path`, created or truncated; a link is never followed.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  posix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) file_failure("file cannot be created", errno);
  while (!bytes.empty()) {
    // write may take fewer bytes than asked; the loop drops what was written and writes the rest,
    // and EINTR simply retries.
    const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      file_failure("file cannot be written", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // The descriptor is released and closed here so that a failing close is reported through
  // file_failure.
  if (::close(fd.release()) != 0) file_failure("file cannot be closed", errno);
}

// A cell of the review table: an apparent formula is neutralised, and a
// cell holding a separator, a quote or a line break is quoted.
std::string csv_cell(const std::string& value) {
  std::string cell = value;
  // For example "=SUM(A1)" becomes "'=SUM(A1)"; the prefix goes on before quoting, so a prefixed
  // cell with a comma is quoted whole.
  if (!cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@')) cell.insert(0, "'");
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    // Inner quotes are doubled: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string_view category_folder(std::string_view kind) {
  for (const auto& [category, folder] : CATEGORIES) {
    if (category == kind) return folder;
  }
  // An unknown kind gives an empty view.
  return {};
}

std::filesystem::path choose_product_folder(const std::filesystem::path& output_dir, std::string_view title) {
  const std::string base = _safe(title, MAX_FILE_NAME_BYTES - NUMBER_SUFFIX_BYTES - ARCHIVE_NAME_EXTRA_BYTES);
  for (int number = 0; number <= MAX_FOLDER_NUMBER; ++number) {
    // Number 0 is the bare title, then "title_1", "title_2" and so on, 10000 names in all.
    const std::string name = number == 0 ? base : base + "_" + std::to_string(number);
    // A name whose archive already exists is skipped even when the folder is free, so a new folder
    // never pairs with an older archive.
    if (entry_exists(output_dir / (name + std::string(ARCHIVE_SUFFIX)))) continue;
    const std::filesystem::path candidate = output_dir / name;
    // mkdir both checks and claims the name, so a folder made elsewhere between tries shows as
    // EEXIST and the next number is tried instead of reusing it.
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    if (errno != EEXIST) file_failure("product folder cannot be created", errno);
  }
  throw ProductError(NO_FREE_FOLDER_MESSAGE);
}

void create_kind_folders(const std::filesystem::path& folder) {
  for (const auto& [kind, name] : CATEGORIES) make_folder(folder / std::string(name));
}

void write_review_files(const std::filesystem::path& folder, const std::vector<ProductReview>& reviews) {
  const std::filesystem::path reviews_folder = folder / std::string(category_folder(KIND_REVIEW));
  std::string text;
  for (std::size_t i = 0; i < reviews.size(); ++i) {
    if (i > 0) text += "\n\n";
    // Blocks are numbered from 1 in the given order, with no separator after the last one.
    text += "[" + std::to_string(i + 1) + "] SKU：" + reviews[i].sku() + "\n" + reviews[i].content();
  }
  write_file(reviews_folder / REVIEW_TEXT_FILE, text);

  std::string table = "\xEF\xBB\xBF" "SKU,评价内容\r\n";
  for (const ProductReview& review : reviews) {
    table += csv_cell(review.sku()) + "," + csv_cell(review.content()) + "\r\n";
  }
  write_file(reviews_folder / REVIEW_TABLE_FILE, table);
}

std::string manifest_text(const ProductSnapshot& product, const std::vector<SavedFile>& files,
                          std::size_t failed_count) {
  Json manifest = Json::object();
  manifest["title"] = product.title();
  manifest["product_id"] = product.product_id();
  manifest["files"] = Json::array();
  for (const SavedFile& file : files) {
    Json entry = Json::object();
    entry["kind"] = file.kind;
    entry["file"] = file.file;
    entry["bytes"] = file.bytes;
    manifest["files"].push_back(std::move(entry));
  }
  // review_count comes from the product's reviews, not from the listed files.
  manifest["review_count"] = product.reviews().size();
  manifest["failed_count"] = failed_count;
  return json::write_indented(manifest, 2);
}

void write_manifest(const std::filesystem::path& folder, const ProductSnapshot& product,
                    const std::vector<SavedFile>& files, std::size_t failed_count) {
  write_file(folder / MANIFEST_FILE, manifest_text(product, files, failed_count));
}

std::string total_size_message(const std::filesystem::path& folder) {
  return "素材总大小超过安全上限，已保留文件：" + folder.string();
}

std::string failure_count_message(std::size_t failed, std::size_t saved, const std::filesystem::path& folder) {
  return std::to_string(failed) + " 个素材下载失败，已保留 " + std::to_string(saved) + " 个文件：" + folder.string();
}

}  // namespace kovra::product
