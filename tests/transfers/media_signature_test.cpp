/*
 * Checks validate_media_prefix against a table of file beginnings. Each beginning is judged four
 * ways: with no kind, with "image", with "video", and with "Video", which must give the same
 * answer as no kind. A second test fixes how far into a long prefix the brand scan of an ISO box
 * reaches, and that a brand counts only at a 4-byte step. The tests only call the validator and
 * compare booleans; they share no state.
 */
#include "app/transfers/media_signature.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kovra::transfers {
namespace {

using namespace std::string_literals;

// Lays out an ISO box header: size, box type, major brand at offset 8, minor version at offset 12
// and compatible brands from offset 16. The std::string literals keep the embedded NUL bytes,
// which a plain char pointer would cut at the first zero. With the default rest the result is 28
// bytes long.
std::string iso(const std::string& box, const std::string& major, const std::string& rest = "isomavc1mp41") {
  return "\x00\x00\x00\x20"s + box + major + "\x00\x00\x02\x00"s + rest;
}

// The expected answer for each way of asking: no_kind with no kind argument, image for "image",
// video for "video".
struct Verdict {
  std::string name;
  std::string prefix;
  bool no_kind;
  bool image;
  bool video;
};

TEST(MediaPrefix, AcceptsContainersAndRefusesTheRest) {
  // Two sync bytes one 188-byte packet apart make 189 bytes. The table shows that both are needed:
  // 188 bytes, or a single sync byte with 188 zeros after it, are refused.
  const std::string ts = "\x47"s + std::string(187, '\x00') + "\x47"s;
  // Video containers pass all three ways. The accepted image formats (JPEG, PNG, GIF, WebP, HEIC,
  // AVIF, ICO/CUR-like sizes) pass with no kind and with "image" but fail for "video". BMP, TIFF,
  // QOI, PSD, JPEG XL and HTML fail every way.
  const std::vector<Verdict> verdicts{
      {"empty", "", false, false, false},
      {"executable before an MP4 header", "MZ" + iso("ftyp", "isom"), false, false, false},
      {"mp4", iso("ftyp", "isom"), true, true, true},
      {"moov first", iso("moov", "xxxx"), true, true, true},
      {"heic major brand", iso("ftyp", "heic"), true, true, false},
      {"avif among compatible brands", iso("ftyp", "isom", "mp41avif"), true, true, false},
      {"image brand in the minor version only", "\x00\x00\x00\x20" "ftyp" "isom" "mif1" "mp41"s, true, true, true},
      {"image brand past the ftyp box", iso("ftyp", "isom", "mp41" "\x00\x00\x00\x08" "free" "msf1"s), true, true, false},
      {"eleven bytes with ftyp", "\x00\x00\x00\x0c" "ftyp" "iso"s, false, false, false},
      {"twelve bytes with ftyp", "\x00\x00\x00\x0c" "ftyp" "isom"s, true, true, true},
      {"first box of 256 bytes looks like ICO", "\x00\x00\x01\x00" "ftyp" "isom" "\x00\x00\x00\x00"s, true, true, false},
      {"first box of 512 bytes looks like CUR", "\x00\x00\x02\x00" "ftyp" "isom" "\x00\x00\x00\x00"s, true, true, false},
      {"matroska", "\x1A\x45\xDF\xA3\x01"s, true, true, true},
      {"jpeg", "\xFF\xD8\xFF\xE0"s, true, true, false},
      {"png", "\x89PNG\r\n\x1A\n"s, true, true, false},
      {"gif87a", "GIF87a", true, true, false},
      {"gif89a", "GIF89a", true, true, false},
      {"webp", "RIFF\x10\x00\x00\x00WEBPVP8 "s, true, true, false},
      {"avi", "RIFF\x10\x00\x00\x00" "AVI LIST"s, true, true, true},
      {"flv alone", "FLV", true, true, true},
      {"mpeg program stream", "\x00\x00\x01\xBA\x44"s, true, true, true},
      {"mpeg video sequence", "\x00\x00\x01\xB3\x14"s, true, true, true},
      {"transport stream of 189 bytes", ts, true, true, true},
      {"transport stream of 188 bytes", ts.substr(0, 188), false, false, false},
      {"one sync byte only", "\x47"s + std::string(188, '\x00'), false, false, false},
      {"bmp", "BM\x00\x00"s, false, false, false},
      {"tiff little-endian", "II*\x00"s, false, false, false},
      {"tiff big-endian", "MM\x00*"s, false, false, false},
      {"qoi", "qoif", false, false, false},
      {"psd", "8BPS", false, false, false},
      {"jpeg xl codestream", "\xFF\x0A"s, false, false, false},
      {"jpeg xl container", "\x00\x00\x00\x0CJXL \r\n\x87\n"s, false, false, false},
      {"html", "<!doctype html>", false, false, false},
  };
  for (const Verdict& v : verdicts) {
    EXPECT_EQ(validate_media_prefix(v.prefix), v.no_kind) << v.name;
    EXPECT_EQ(validate_media_prefix(v.prefix, "image"), v.image) << v.name;
    EXPECT_EQ(validate_media_prefix(v.prefix, "video"), v.video) << v.name;
    // Only the exact kind "video" is special.
    EXPECT_EQ(validate_media_prefix(v.prefix, "Video"), v.no_kind) << v.name;
  }
}

// iso() gives 28 bytes and the padding of 'x' makes 508, so the appended "avif" sits at offset 508
// = 16 + 4 × 123 and ends at byte 512. That places it on a brand step and it is seen. At offset
// 507 it falls between steps, so "video" still passes.
TEST(MediaPrefix, ScansBrandsUpToTheEndOfTheLongestPrefix) {
  std::string prefix = iso("ftyp", "isom");
  prefix.resize(508, 'x');
  EXPECT_TRUE(validate_media_prefix(prefix + "avif", "image"));
  EXPECT_FALSE(validate_media_prefix(prefix + "avif", "video"));
  // A brand that is not 4-byte aligned from offset 16 is not a brand.
  EXPECT_TRUE(validate_media_prefix(prefix.substr(0, 507) + "avif", "video"));
}

}  // namespace
}  // namespace kovra::transfers
