// The product folder around the downloaded assets: a fresh name, the review
// files, the manifest and the archive (read back with an independent
// reader).

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/product/product_archive.h"
#include "app/product/product_errors.h"
#include "app/product/product_folder.h"
#include "tests/product/independent_zip_reader.h"
#include "tests/support/temporary_folder.h"

namespace kovra::product {
namespace {

namespace fs = std::filesystem;
using kovra::testing::TemporaryFolder;

// Binary mode keeps the review table's byte-order mark and CRLF row ends byte for byte, so the
// comparisons below see exactly what was written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the next line reads or lists it; an existing file is truncated.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A chosen folder is created at once, which is why the same title then gets _1. A number is
// skipped if either a folder or a .zip of that name exists: _2.zip pushes the third call to _3.
// Titles that clean down to nothing share the fallback name 商品. With _3 made by the call and _4 to
// _9 made here, the next free number is 10.
TEST(ProductFolder, ChoosesAFreshNameBesideEarlierDownloadsAndArchives) {
  TemporaryFolder save;
  EXPECT_EQ(choose_product_folder(save.path(), "防晒衣/男"), save.path() / "防晒衣_男");
  EXPECT_EQ(choose_product_folder(save.path(), "防晒衣/男"), save.path() / "防晒衣_男_1");
  write(save.path() / "防晒衣_男_2.zip", "an earlier archive blocks its name");
  EXPECT_EQ(choose_product_folder(save.path(), "防晒衣/男"), save.path() / "防晒衣_男_3");
  EXPECT_EQ(choose_product_folder(save.path(), "..."), save.path() / "商品");
  EXPECT_EQ(choose_product_folder(save.path(), ""), save.path() / "商品_1");
  for (int i = 4; i < 10; ++i) fs::create_directory(save.path() / ("防晒衣_男_" + std::to_string(i)));
  EXPECT_EQ(choose_product_folder(save.path(), "防晒衣/男"), save.path() / "防晒衣_男_10");
}

// The bare name and every number up to MAX_FOLDER_NUMBER are blocked by archives alone. The call
// must throw without creating the bare folder, so the directory still holds just those
// MAX_FOLDER_NUMBER + 1 files.
TEST(ProductFolder, RefusesWhenEveryNameIsTakenWithoutCreatingAnything) {
  TemporaryFolder save;
  write(save.path() / "款.zip", "");
  for (int i = 1; i <= MAX_FOLDER_NUMBER; ++i) write(save.path() / ("款_" + std::to_string(i) + ".zip"), "");
  try {
    choose_product_folder(save.path(), "款");
    ADD_FAILURE() << "a folder was chosen";
  } catch (const ProductError& error) {
    EXPECT_STREQ(error.what(), NO_FREE_FOLDER_MESSAGE);
  }
  EXPECT_FALSE(fs::exists(save.path() / "款"));
  EXPECT_EQ(std::distance(fs::directory_iterator(save.path()), fs::directory_iterator()), MAX_FOLDER_NUMBER + 1);
}

// Three bytes a character: the name is cut so that the archive, its partial
// and the archive writer's temporary beside the partial all fit, up to the
// last free number.
TEST(ProductFolder, LongChineseTitlesLeaveRoomForTheArchiveAndItsTemporaries) {
  TemporaryFolder save;
  std::string title;
  for (int i = 0; i < 90; ++i) title += "款";
  // Ninety three-byte characters would be 270 bytes. The name must be cut short enough that even
  // the numbered form below still fits with ".zip" and the writer's temporaries.
  const fs::path folder = choose_product_folder(save.path(), title);
  // The suffix _9999 stands for the widest number the folder's name may take.
  const fs::path last_numbered = save.path() / (folder.filename().string() + "_9999");
  fs::create_directory(last_numbered);
  transfers::ControlEvent cancel;
  for (const fs::path& product : {folder, last_numbered}) {
    create_kind_folders(product);
    write(product / MANIFEST_FILE, "{}");
    // The archive lands beside the folder as its path plus ".zip". The event is never set, so the
    // write runs to the end.
    EXPECT_EQ(write_product_archive(product, cancel), product.string() + ".zip");
  }
}

TEST(ProductFolder, WritesReviewTextAndGuardedTable) {
  TemporaryFolder save;
  const fs::path folder = choose_product_folder(save.path(), "商品");
  create_kind_folders(folder);
  // The second review has an empty SKU and a formula-like text with a comma, quotes and a line
  // break. The third has values that start with - and @.
  write_review_files(folder, {ProductReview("红色 M", "很好看"), ProductReview("", "=SUM(A1),\"引号\"\n第二行"),
                              ProductReview("-1", "@x")});
  EXPECT_EQ(read_file(folder / "买家秀" / REVIEW_TEXT_FILE),
            "[1] SKU：红色 M\n很好看\n\n[2] SKU：\n=SUM(A1),\"引号\"\n第二行\n\n[3] SKU：-1\n@x");
  // The table starts with a UTF-8 byte-order mark and ends each row with CRLF. A field with a
  // comma, quote or line break is quoted, with its quotes doubled. Values starting with =, - or @
  // get a leading apostrophe: "=SUM(A1),..." becomes "'=SUM(A1),""引号""..." inside quotes. An empty
  // SKU stays an empty field.
  EXPECT_EQ(read_file(folder / "买家秀" / REVIEW_TABLE_FILE),
            "\xEF\xBB\xBFSKU,评价内容\r\n"
            "红色 M,很好看\r\n"
            ",\"'=SUM(A1),\"\"引号\"\"\n第二行\"\r\n"
            "'-1,'@x\r\n");
  std::set<std::string> sub_folders;
  for (const auto& entry : fs::directory_iterator(folder)) sub_folders.insert(entry.path().filename().string());
  // Exactly the five kind folders sit at the top; the review files go inside 买家秀 and add nothing
  // beside them.
  EXPECT_EQ(sub_folders, (std::set<std::string>{"主图", "详情图", "sku图片", "买家秀", "商品视频"}));
}

TEST(ProductFolder, WritesTheManifestIndentedWithTextAsIs) {
  const ProductSnapshot product("夏季\"新款\"/裙", "3577", {}, {ProductReview("a", "b")});
  // Keys come in a fixed order with two-space indents. Only the quotes in the title are escaped;
  // the slash and the Chinese text stay as written. An empty file list prints as [].
  EXPECT_EQ(manifest_text(product, {}, 0),
            "{\n  \"title\": \"夏季\\\"新款\\\"/裙\",\n  \"product_id\": \"3577\",\n  \"files\": [],\n"
            "  \"review_count\": 1,\n  \"failed_count\": 0\n}");
  EXPECT_EQ(manifest_text(product, {{"main", "主图/001.jpg", 12}}, 2),
            "{\n  \"title\": \"夏季\\\"新款\\\"/裙\",\n  \"product_id\": \"3577\",\n  \"files\": [\n    {\n"
            "      \"kind\": \"main\",\n      \"file\": \"主图/001.jpg\",\n      \"bytes\": 12\n    }\n  ],\n"
            "  \"review_count\": 1,\n  \"failed_count\": 2\n}");
  EXPECT_EQ(failure_count_message(2, 13, "/save/P"), "2 个素材下载失败，已保留 13 个文件：/save/P");
  EXPECT_EQ(total_size_message("/save/P"), "素材总大小超过安全上限，已保留文件：/save/P");
}

// A finished product folder: kind folders (one empty), assets, review
// files, a hidden file, the manifest, and a link that must stay out.
fs::path finished_folder(const fs::path& save) {
  const fs::path folder = choose_product_folder(save, "商品");
  create_kind_folders(folder);
  write(folder / "主图" / "001.jpg", std::string(200000, 'j'));
  write(folder / "商品视频" / "001.mp4", "video");
  write(folder / "买家秀" / ".hidden", "h");
  write(folder / MANIFEST_FILE, "{}");
  // An empty nested folder must still reach the archive as its own entry.
  fs::create_directory(folder / "主图" / "nested");
  write(save / "outside.txt", "secret");
  // The link points outside the product folder, and the archive must leave it out.
  fs::create_symlink(save / "outside.txt", folder / "sku图片" / "link.jpg");
  return folder;
}

TEST(ProductArchive, PacksTheFolderWithDeflatedFilesAndFolderEntries) {
  TemporaryFolder save;
  const fs::path folder = finished_folder(save.path());
  transfers::ControlEvent cancel;
  const fs::path archive = write_product_archive(folder, cancel);
  EXPECT_EQ(archive, save.path() / "商品.zip");
  EXPECT_FALSE(fs::exists(save.path() / "商品.zip.part"));

  std::set<std::string> names;
  for (const auto& entry : testing::read_zip_independently(archive)) {
    names.insert(entry.name);
    // Folder entries end in "/" and carry no data. Every file, however small, is stored with
    // deflate (method 8).
    if (entry.name.ends_with("/")) {
      EXPECT_EQ(entry.size, 0) << entry.name;
    } else {
      EXPECT_EQ(entry.method, 8) << entry.name;  // deflate
    }
    if (entry.name == "主图/001.jpg") {
      EXPECT_EQ(entry.data, std::string(200000, 'j'));
    }
  }
  // The empty 详情图/ and nested folders and the hidden file are kept, while sku图片/link.jpg is
  // absent.
  EXPECT_EQ(names, (std::set<std::string>{"主图/", "详情图/", "sku图片/", "买家秀/", "商品视频/", "主图/nested/",
                                          "主图/001.jpg", "商品视频/001.mp4", "买家秀/.hidden", "manifest.json"}));
}

TEST(ProductArchive, LeavesNoArchiveWhenCancelledOrBlocked) {
  TemporaryFolder save;
  const fs::path folder = finished_folder(save.path());
  transfers::ControlEvent cancel;
  // Cancelled before the call: neither the archive nor its .zip.part partial may remain.
  cancel.set();
  EXPECT_THROW(write_product_archive(folder, cancel), CollectionCancelled);
  EXPECT_FALSE(fs::exists(save.path() / "商品.zip"));
  EXPECT_FALSE(fs::exists(save.path() / "商品.zip.part"));

  cancel.clear();
  // A leftover partial makes the writer fail with a filesystem error. It must not write over it,
  // and the leftover itself is gone afterwards.
  write(save.path() / "商品.zip.part", "left over");
  EXPECT_THROW(write_product_archive(folder, cancel), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(save.path() / "商品.zip"));
  EXPECT_FALSE(fs::exists(save.path() / "商品.zip.part"));
  std::vector<std::string> leftovers;
  for (const auto& entry : fs::directory_iterator(save.path())) leftovers.push_back(entry.path().filename().string());
  // Only the product folder and outside.txt remain, so nothing else was created.
  EXPECT_EQ(leftovers.size(), 2u);  // the folder and the link's target
}

}  // namespace
}  // namespace kovra::product
