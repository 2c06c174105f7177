// File names from platform text and media types from first bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/product/product_errors.h"
#include "app/product/product_file_names.h"

namespace kovra::product {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(ProductFileNames, MakeTextSafeForDesktopFileSystems) {
  struct Case {
    std::string value;
    std::string name;
  };
  const std::vector<Case> cases{
      {"连衣裙/夏季新款?", "连衣裙_夏季新款_"},
      {"..款式: A/B?..", "款式_ A_B_"},
      {"\t标题\n", "_标题_"},
      {"a///b", "a___b"},
      {"<>:\"\\|*\x01\x1f", "_________"},
      {"...", "商品"},
      {"  . ", "商品"},
      {"", "商品"},
      {"\u3000标题\u00a0", "\u3000标题\u00a0"},  // only spaces and full stops are trimmed
      {"con", "_con"},
      {"Con.jpg", "_Con.jpg"},
      {"aux.", "_aux"},
      {" nul ", "_nul"},
      {"LPT9.report", "_LPT9.report"},
      {"prn.1.2", "_prn.1.2"},
      {"COM0", "COM0"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"con .txt", "con .txt"},
      {"\uff23\uff2f\uff2e", "\uff23\uff2f\uff2e"},  // full-width letters are no device name
      {std::string(100, 'a'), std::string(90, 'a')},
      // The end is trimmed again after the cut, and a reserved name's prefix
      // counts against the 90 characters.
      {std::string(89, 'a') + " b", std::string(89, 'a')},
      {std::string(89, 'a') + " bcd", std::string(89, 'a')},
      {std::string(87, 'a') + " . b", std::string(87, 'a')},
      {std::string(88, 'a') + ".. b", std::string(88, 'a')},
      {"con." + std::string(90, 'x'), "_con." + std::string(85, 'x')},
      {"con." + std::string(84, 'x') + " y", "_con." + std::string(84, 'x')},
  };
  for (const Case& item : cases) {
    const std::string name = _safe(item.value);
    EXPECT_EQ(name, item.name) << item.value;
    EXPECT_EQ(_safe(name), name) << "second pass: " << item.value;
  }
}

TEST(ProductFileNames, CutChineseNamesToTheByteBudgetOnAWholeCharacter) {
  std::string title;
  for (int i = 0; i < 95; ++i) title += "裙";  // three bytes each
  EXPECT_EQ(_safe(title), std::string(title, 0, 85 * 3));  // 90 characters would take 270 bytes
  EXPECT_EQ(_safe(title, 241).size(), 240u);
  EXPECT_EQ(_safe("a" + title, 241), "a" + std::string(title, 0, 80 * 3));
  // The prefix of a reserved name stays within the budget too.
  EXPECT_EQ(_safe("con." + title, 10), "_con.裙");
  // A cut on the byte budget is trimmed again as well.
  EXPECT_EQ(_safe("裙裙 裙", 8), "裙裙");
  EXPECT_EQ(_safe("裙.裙", 4), "裙");
  EXPECT_EQ(_safe("con 裙", 6), "_con");
  for (const std::string& name : {_safe(title), _safe("a" + title, 241), _safe("裙裙 裙", 8), _safe("con 裙", 6)}) {
    EXPECT_EQ(_safe(name, name.size()), name) << "second pass: " << name;
  }
}

TEST(ProductFileNames, TellTheMediaTypeBySignatureBeforeTheDeclaredType) {
  struct Case {
    std::string content_type;
    std::string head;
    std::string extension;  // "" for a refused page or error answer, "?" for an unsupported format
  };
  const std::string ftyp_avif_late = std::string("\x00\x00\x00\x2c", 4) + "ftypmif1" + std::string(4, '\0') + "mif1miafMA1Bavif";
  const std::vector<Case> cases{
      {"image/jpeg", "\xff\xd8\xff\xe0\x00\x10JFIF", ".jpg"},
      {"text/html; charset=utf-8", "\x89PNG\r\n\x1a\n", ""},
      {"application/octet-stream", " \r\n<html>", ""},
      {"image/jpeg", "\x0b\x0c{", ""},
      {"image/png", "[1]", ""},
      {"text/plain", "GIF89a", ""},
      {" Application/JSON ; x=1", "GIF89a", ""},
      {"image/png", "\xef\xbb\xbf<svg", ".png"},  // a byte-order mark is no white space
      {"", "RIFF\x10\x00\x00\x00WEBPVP8 ", ".webp"},
      {"image/webp", "RIFF\x10\x00\x00\x00WAVEfmt ", ".webp"},
      {"", "RIFF\x10\x00\x00\x00WAVEfmt ", "?"},
      {"video/mp4", std::string("\x00\x00\x00\x20", 4) + "ftypisom" + std::string(20, '\0'), ".mp4"},
      {"image/jpeg", std::string("\x00\x00\x00\x20", 4) + "ftypisom", ".mp4"},
      {"", std::string("\x00\x00\x00\x1c", 4) + "ftypavif", ".avif"},
      {"image/avif", ftyp_avif_late, ".avif"},
      {" Video/WebM ", "\x1a\x45\xdf\xa3", ".webm"},
      {"image/jpg", "\xff\xd8\xff\xdb", ".jpg"},
      {"IMAGE/JPG", std::string("\x00\x01\x02", 3), "?"},
      {"image/png", "", ".png"},
      {"IMAGE/GIF;", "GIF87", ".gif"},  // too short for the signature: the table decides
      {"", "GIF87a", ".gif"},
      {"", "", "?"},
  };
  for (const Case& item : cases) {
    try {
      EXPECT_EQ(_extension(item.content_type, bytes(item.head)), item.extension) << item.content_type;
    } catch (const ProductError& error) {
      EXPECT_EQ(error.what(), std::string(item.extension.empty() ? PAGE_OR_ERROR_MESSAGE : UNSUPPORTED_FORMAT_MESSAGE))
          << item.content_type << " " << item.extension;
    }
  }
}

TEST(ProductFileNames, RecogniseHeifImagesAsHeic) {
  for (const char* brand : {"heic", "heix", "mif1", "msf1"}) {
    const std::string head = std::string("\x00\x00\x00\x18", 4) + "ftyp" + brand + std::string(4, '\0') + "mif1heic";
    EXPECT_EQ(_extension("image/heic", bytes(head)), ".heic") << brand;
  }
  // A compatible brand marks it as well; an ordinary video stays a video.
  EXPECT_EQ(_extension("", bytes(std::string("\x00\x00\x00\x18", 4) + "ftypXYZW" + std::string(4, '\0') + "isomheic")),
            ".heic");
  EXPECT_EQ(_extension("", bytes(std::string("\x00\x00\x00\x18", 4) + "ftypisom" + std::string(4, '\0') + "isomiso2")),
            ".mp4");
  EXPECT_FALSE(is_video_extension(".heic"));
}

}  // namespace
}  // namespace kovra::product
