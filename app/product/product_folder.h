#pragma once
// The product folder of one download and everything in it that is not a
// downloaded asset: the choice of a fresh folder name, the five kind
// sub-folders, the review text and table, "manifest.json", and the messages
// that end a run with assets missing.
//
//   <save location>/F/主图 详情图 sku图片 买家秀 商品视频   kind sub-folders
//   <save location>/F/买家秀/评论内容.txt, 买家秀.csv        with reviews only
//   <save location>/F/manifest.json
//   <save location>/F.zip                                  optional archive

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/product/product_records.h"

namespace kovra::product {

inline constexpr const char* NO_FREE_FOLDER_MESSAGE = "无法创建独立的商品目录。";
inline constexpr const char* REVIEW_TEXT_FILE = "评论内容.txt";
inline constexpr const char* REVIEW_TABLE_FILE = "买家秀.csv";
inline constexpr const char* MANIFEST_FILE = "manifest.json";
inline constexpr int MAX_FOLDER_NUMBER = 9999;

// The kind sub-folders, in the order they are created.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> CATEGORIES{{
    {KIND_MAIN, "主图"},
    {KIND_DETAIL, "详情图"},
    {KIND_SKU, "sku图片"},
    {KIND_REVIEW, "买家秀"},
    {KIND_VIDEO, "商品视频"},
}};

std::string_view category_folder(std::string_view kind);

// Creates and returns a new folder in `output_dir` named after the title
// (_safe), or with "_1" up to "_9999" appended when that name, or the name
// followed by ".zip", is taken. The name is cut so that "_9999" and the
// longest name the archive's writer uses (".zip.part" and its temporary
// suffix) still fit a file name. Throws ProductError with
// NO_FREE_FOLDER_MESSAGE when every name is taken (nothing created), and
// filesystem_error when a folder cannot be made for another reason.
std::filesystem::path choose_product_folder(const std::filesystem::path& output_dir, std::string_view title);

// Makes the five kind sub-folders in the new product folder.
void create_kind_folders(const std::filesystem::path& folder);

// Writes "评论内容.txt" (UTF-8, blocks "[i] SKU：sku\ncontent" joined by a
// blank line) and then "买家秀.csv" (UTF-8 with a byte-order mark, CRLF rows,
// header "SKU","评价内容", cells starting with = + - @ prefixed with "'")
// into the review sub-folder.
void write_review_files(const std::filesystem::path& folder, const std::vector<ProductReview>& reviews);

// One saved asset as the manifest lists it.
struct SavedFile {
  std::string kind;
  std::string file;  // relative to the product folder, "/" separated
  std::int64_t bytes = 0;
  bool operator==(const SavedFile&) const = default;
};

// The text of "manifest.json": title, product_id, files, review_count and
// failed_count, indented by two spaces, non-ASCII written as is.
std::string manifest_text(const ProductSnapshot& product, const std::vector<SavedFile>& files,
                          std::size_t failed_count);

// Replaces "manifest.json" in place (no temporary file).
void write_manifest(const std::filesystem::path& folder, const ProductSnapshot& product,
                    const std::vector<SavedFile>& files, std::size_t failed_count);

// "素材总大小超过安全上限，已保留文件：" and the folder.
std::string total_size_message(const std::filesystem::path& folder);
// "<failed> 个素材下载失败，已保留 <saved> 个文件：" and the folder.
std::string failure_count_message(std::size_t failed, std::size_t saved, const std::filesystem::path& folder);

}  // namespace kovra::product
