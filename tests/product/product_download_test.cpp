// Whole product downloads against the local TLS stand-in of the media hosts.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/domain/json.h"
#include "app/product/media_fetch.h"
#include "app/product/product_download.h"
#include "app/product/product_errors.h"
#include "app/product/product_folder.h"
#include "tests/product/independent_zip_reader.h"
#include "tests/product/media_server.h"
#include "tests/support/temporary_folder.h"

namespace kovra::product {
namespace {

namespace fs = std::filesystem;
using kovra::testing::TemporaryFolder;
using testing::jpeg_bytes;
using testing::media;
using testing::media_server;
using testing::mp4_bytes;
using testing::png_bytes;
using testing::redirect;
using testing::ResponseStream;
using testing::ServerRequest;
using testing::ServerResponse;

using Progress = std::vector<std::pair<int, std::string>>;

// The media hosts the local server answers; SOURCE is the page link the download sends as Referer.
const std::string P3 = "https://p3.douyinpic.com";
const std::string P9 = "https://p9.douyinpic.com";
const std::string VOD = "https://v26.douyinvod.com";
const std::string SOURCE = "https://haohuo.jinritemai.com/ecommerce/trade/detail/index.html?id=3577";

// Reads the whole file in binary so image bytes compare exactly.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file below `folder`, relative and "/"-separated.
std::set<std::string> files_below(const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).generic_string());
  }
  return files;
}

// The Host header without its port: "p3.douyinpic.com:443" gives "p3.douyinpic.com".
std::string host_of(const ServerRequest& request) {
  const std::string host = request.header("Host");
  return host.substr(0, host.find(':'));
}

// The server is shared by the whole test program, so each test starts by clearing its routes and
// recorded requests.
class ProductDownload : public ::testing::Test {
 protected:
  void SetUp() override { media_server().reset(); }

  // Downloads into "保存" under a fresh temporary folder, with SOURCE as the task link and the
  // fixture's cancel event, appending every progress call to progress_.
  fs::path download(const ProductSnapshot& product, ProductDownloadOptions options,
                    std::vector<BrowserCookie> cookies = {}, bool make_zip = false) {
    return ProductDownloader(std::move(options))
        .download(product, save_.path() / "保存",
                  {.source_url = SOURCE, .cookies = std::move(cookies), .make_zip = make_zip, .cancel = cancel_,
                   .progress = [this](int percent, const std::string& text) { progress_.emplace_back(percent, text); }});
  }

  // Runs a download that must fail with a ProductError and returns its text
  // and folder.
  std::pair<std::string, std::optional<fs::path>> refused(const ProductSnapshot& product,
                                                          ProductDownloadOptions options) {
    // A ProductError names an output folder once the run has created one, and none when the checks
    // before writing refused the product.
    try {
      download(product, std::move(options));
    } catch (const ProductError& error) {
      return {error.what(), error.output_dir()};
    }
    ADD_FAILURE() << "the download did not fail";
    return {};
  }

  Json manifest_of(const fs::path& folder) { return json::parse_strict(read_file(folder / MANIFEST_FILE)); }

  TemporaryFolder save_;
  transfers::ControlEvent cancel_;
  Progress progress_;
};

TEST_F(ProductDownload, SavesEveryKindWithReviewsManifestAndArchive) {
  auto& server = media_server();
  // Content types vary on purpose: octet-stream and a missing type still pass, and a charset
  // parameter is accepted.
  server.route("/main-1.jpg", media(jpeg_bytes(100000), "image/jpeg"));
  server.route("/main-2", media(png_bytes(300), "application/octet-stream"));
  server.route("/detail.jpg", media(jpeg_bytes(40)));
  server.route("/sku.jpg", media(jpeg_bytes(50), "image/jpeg; charset=binary"));
  server.route("/clip.mp4", media(mp4_bytes(70000), "video/mp4"));
  server.route("/show.jpg", media(jpeg_bytes(60), "image/jpeg"));
  // The "/" in the title becomes "_" in the folder name, and the sku name "红色/大码" joins its file
  // name the same way.
  const ProductSnapshot product("夏季/连衣裙", "3577",
                                {ProductAsset("main", P3 + "/main-1.jpg"), ProductAsset("main", P9 + "/main-2"),
                                 ProductAsset("detail", P3 + "/detail.jpg"),
                                 ProductAsset("sku", P3 + "/sku.jpg", "红色/大码"),
                                 ProductAsset("video", VOD + "/clip.mp4"), ProductAsset("review", P9 + "/show.jpg")},
                                {ProductReview("红色", "很好"), ProductReview("", "=1+1")});
  // sid has an empty path and is sent on every path; "other" belongs to a foreign domain and is
  // never sent.
  const std::vector<BrowserCookie> cookies{
      {.name = "sid", .value = "s1", .domain = ".douyinpic.com", .path = ""},
      {.name = "p3only", .value = "x", .domain = "p3.douyinpic.com", .path = "/"},
      {.name = "other", .value = "y", .domain = ".example.com", .path = "/"},
  };

  const fs::path folder = download(product, server.options(), cookies, true);

  EXPECT_EQ(folder, save_.path() / "保存" / "夏季_连衣裙");
  // main-2 is saved as .png although its URL has no extension and its type is octet-stream, so the
  // extension follows the body. The two reviews add a text file and a CSV.
  EXPECT_EQ(files_below(folder),
            (std::set<std::string>{"主图/001.jpg", "主图/002.png", "详情图/001.jpg", "sku图片/001_红色_大码.jpg",
                                   "商品视频/001.mp4", "买家秀/001.jpg", "买家秀/评论内容.txt", "买家秀/买家秀.csv",
                                   "manifest.json"}));
  EXPECT_EQ(read_file(folder / "主图" / "001.jpg"), jpeg_bytes(100000));
  EXPECT_EQ(manifest_of(folder), json::parse_strict(R"({"title":"夏季/连衣裙","product_id":"3577","files":[
      {"kind":"main","file":"主图/001.jpg","bytes":100000},{"kind":"main","file":"主图/002.png","bytes":300},
      {"kind":"detail","file":"详情图/001.jpg","bytes":40},{"kind":"sku","file":"sku图片/001_红色_大码.jpg","bytes":50},
      {"kind":"video","file":"商品视频/001.mp4","bytes":70000},{"kind":"review","file":"买家秀/001.jpg","bytes":60}],
      "review_count":2,"failed_count":0})"));
  // Each finished asset reports floor(95 × done / total): 95 × 1 / 6 = 15.8 gives 15 and 95 × 3 /
  // 6 = 47.5 gives 47; the last asset reaches 95, and 100 comes only once the run is saved.
  EXPECT_EQ(progress_, (Progress{{15, "已处理 1/6 个素材"},
                                 {31, "已处理 2/6 个素材"},
                                 {47, "已处理 3/6 个素材"},
                                 {63, "已处理 4/6 个素材"},
                                 {79, "已处理 5/6 个素材"},
                                 {95, "已处理 6/6 个素材"},
                                 {100, "商品素材已保存"}}));

  // The archive beside the folder, read back independently.
  std::set<std::string> entries;
  // Every file entry in the archive is deflated (method 8).
  for (const auto& entry : testing::read_zip_independently(save_.path() / "保存" / "夏季_连衣裙.zip")) {
    entries.insert(entry.name);
    if (!entry.name.ends_with("/")) {
      EXPECT_EQ(entry.method, 8) << entry.name;
    }
  }
  std::set<std::string> expected = files_below(folder);
  // Besides the files, the archive holds a directory entry for each category.
  for (const auto& [kind, name] : CATEGORIES) expected.insert(std::string(name) + "/");
  EXPECT_EQ(entries, expected);
  // No .part file is left beside the archive.
  EXPECT_FALSE(fs::exists(save_.path() / "保存" / "夏季_连衣裙.zip.part"));

  // Every request: the browser's identity, the task's link, and only the
  // cookies of the host asked.
  const auto requests = server.requests();
  // One request per asset: nothing was redirected or retried.
  ASSERT_EQ(requests.size(), 6u);
  for (const ServerRequest& request : requests) {
    EXPECT_EQ(request.header("User-Agent"), "Mozilla/5.0");
    EXPECT_EQ(request.header("Referer"), SOURCE);
    const std::string host = host_of(request);
    // p3 gets both matching cookies, p9 only the domain cookie, and the vod host none.
    EXPECT_EQ(request.header("Cookie"), host == "p3.douyinpic.com"   ? "sid=s1; p3only=x"
                                        : host == "p9.douyinpic.com" ? "sid=s1"
                                                                     : "")
        << request.target;
  }
}

TEST_F(ProductDownload, CountsEachFailedAssetAndKeepsGoing) {
  auto& server = media_server();
  // Builds a chain name0 → name1 → … → /ok.jpg of `count` redirects; five redirects are followed,
  // six are not.
  const auto hops = [&](const std::string& name, int count) {
    for (int i = 0; i < count; ++i) {
      server.route("/" + name + std::to_string(i), redirect(i + 1 == count ? "/ok.jpg" : "/" + name + std::to_string(i + 1)));
    }
  };
  server.route("/ok.jpg", media(jpeg_bytes(500), "image/jpeg"));
  hops("five", 5);
  hops("six", 6);
  server.route("/away", redirect("https://evil.example/x.jpg"));
  server.route("/dir/relative", redirect("../ok.jpg", 301));
  server.route("/to-p9", redirect(P9 + "/ok.jpg", 307));
  // The checks look at type and body: HTML, a JSON-looking body labelled image/jpeg, an empty
  // body, a declared or streamed length over the 1000-byte limit set below, a non-numeric
  // Content-Length, 404 and 304 all fail the asset, while a GIF is saved as .gif and exactly 1000
  // bytes pass.
  server.route("/html", media("<html>nope</html>", "Text/HTML; charset=utf-8"));
  server.route("/looks-like-json", media("  {\"status\":1}", "image/jpeg"));
  server.route("/empty", media("", "image/jpeg"));
  server.route("/gif", media("GIF89a....", "image/gif"));
  server.route("/declared-too-long", ServerResponse{.headers = {{"Content-Length", "1001"}}, .body = jpeg_bytes(1001)});
  server.route("/streams-too-long", ServerResponse{.stream = [](ResponseStream& out) { out.write(jpeg_bytes(1001)); }});
  server.route("/exactly-the-limit", ServerResponse{.stream = [](ResponseStream& out) { out.write(jpeg_bytes(1000)); }});
  server.route("/no-such-file", ServerResponse{.status = 404});
  server.route("/not-modified", ServerResponse{.status = 304});
  server.route("/bad-length", ServerResponse{.headers = {{"Content-Length", "many"}}, .body = jpeg_bytes(10)});
  // The body must fit the asset's kind: a JPEG fetched for a video asset or an MP4 for a picture
  // asset fails, as does /ok.jpg fetched as video.
  server.route("/video-as-picture", media(jpeg_bytes(10), "video/mp4"));
  server.route("/picture-as-video", media(mp4_bytes(40), "image/jpeg"));

  struct Expected {
    std::string kind;
    std::string target;
    std::string file;  // "" when the asset fails
  };
  // Files keep the asset's place among its kind: the fourth main asset is 004 although the second
  // and third failed.
  const std::vector<Expected> plan{
      {"main", "/five0", "主图/001.jpg"},          {"main", "/six0", ""},
      {"main", "/away", ""},                        {"main", "/dir/relative", "主图/004.jpg"},
      {"main", "/to-p9", "主图/005.jpg"},           {"main", "/html", ""},
      {"main", "/looks-like-json", ""},             {"main", "/empty", ""},
      {"main", "/gif", "主图/009.gif"},             {"main", "/declared-too-long", ""},
      {"main", "/streams-too-long", ""},            {"main", "/exactly-the-limit", "主图/012.jpg"},
      {"main", "/no-such-file", ""},                {"main", "/not-modified", ""},
      {"main", "/bad-length", ""},                  {"video", "/video-as-picture", ""},
      {"main", "/picture-as-video", ""},            {"video", "/ok.jpg", ""},
      {"detail", "/ok.jpg", "详情图/001.jpg"},
  };
  std::vector<ProductAsset> assets;
  std::set<std::string> saved{"manifest.json"};
  for (const Expected& item : plan) {
    assets.emplace_back(item.kind, P3 + item.target);
    if (!item.file.empty()) saved.insert(item.file);
  }
  // Six files are saved, so 19 − 6 = 13 assets failed.
  const std::size_t failures = plan.size() - (saved.size() - 1);

  // 1000 is the per-asset byte limit.
  const auto [message, output_dir] = refused(ProductSnapshot("商品", "1", assets), server.options(1000));
  const fs::path folder = save_.path() / "保存" / "商品";
  EXPECT_EQ(message, failure_count_message(failures, saved.size() - 1, folder));
  EXPECT_EQ(output_dir, folder);
  EXPECT_EQ(files_below(folder), saved);  // no partial file remains, numbers of failed assets stay unused
  const Json manifest = manifest_of(folder);
  EXPECT_EQ(manifest["files"].size(), saved.size() - 1);
  EXPECT_EQ(manifest["failed_count"], failures);
  // One progress call per asset, 19 in all.
  EXPECT_EQ(progress_.size(), plan.size());  // no final 100: the run failed
  EXPECT_EQ(progress_.back(), std::make_pair(95, std::string("已处理 19/19 个素材")));

  std::size_t six_hops = 0, evil = 0;
  for (const ServerRequest& request : server.requests()) {
    six_hops += request.target.starts_with("/six") ? 1 : 0;
    evil += host_of(request) == "evil.example" ? 1 : 0;
  }
  EXPECT_EQ(six_hops, 6u);  // a sixth redirect answer ends the asset after six requests
  EXPECT_EQ(evil, 0u);
}

TEST_F(ProductDownload, ARedirectOffTheMediaHostsIsRefusedUnsent) {
  auto& server = media_server();
  server.route("/leaves", redirect("https://" + testing::FOREIGN_TEST_HOST + "/x.jpg"));
  server.route("/x.jpg", media(jpeg_bytes(20), "image/jpeg"));
  // The foreign name resolves to the server, which would answer it.
  ProductDownloadOptions options = server.options();
  // Wraps the media-host resolver so the foreign name also reaches the server; only the client's
  // host rule can stop the request.
  options.network.resolver = [media_hosts = options.network.resolver](const std::string& host) {
    return host == testing::FOREIGN_TEST_HOST ? std::vector<std::string>{"127.0.0.1"} : media_hosts(host);
  };
  // Calls fetch_asset directly with an empty cookie jar and a fresh byte budget, so the refusal
  // comes from the redirect check itself.
  MediaSession session(options.network, {}, MediaCookieJar());
  ByteBudget budget;
  const fs::path part = save_.path() / "001.part";
  try {
    fetch_asset(session, ProductAsset("main", P3 + "/leaves"), part, budget, cancel_);
    ADD_FAILURE() << "the redirect was followed";
  } catch (const ProductError& error) {
    EXPECT_STREQ(error.what(), REDIRECT_REFUSED_MESSAGE);
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/leaves");
  // The refused redirect leaves no .part file.
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(ProductDownload, RecomputesCookiesForEveryRedirectHop) {
  auto& server = media_server();
  server.route("/start", redirect(P9 + "/end.jpg"));
  server.route("/end.jpg", media(jpeg_bytes(20), "image/jpeg"));
  download(ProductSnapshot("商品", "1", {ProductAsset("main", P3 + "/start")}), server.options(),
           {{.name = "p3only", .value = "x", .domain = "p3.douyinpic.com", .path = "/"}});
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Cookie"), "p3only=x");
  // The second hop goes to p9, so the p3 host cookie is not sent there: the header is worked out
  // again for each URL.
  EXPECT_EQ(requests[1].header("Cookie"), "");
}

TEST_F(ProductDownload, StopsTheRunWhenItsBytesPassTheTotalLimit) {
  auto& server = media_server();
  server.route("/a.jpg", media(jpeg_bytes(1000), "image/jpeg"));
  server.route("/announced-600.jpg", ServerResponse{.headers = {{"Content-Length", "600"}}, .body = jpeg_bytes(600)});
  server.route("/b.jpg", media(jpeg_bytes(400), "image/jpeg"));
  server.route("/streamed-600.jpg", ServerResponse{.stream = [](ResponseStream& out) { out.write(jpeg_bytes(600)); }});
  server.route("/never.jpg", media(jpeg_bytes(10), "image/jpeg"));
  const ProductSnapshot product(
      "商品", "1",
      {ProductAsset("main", P3 + "/a.jpg"), ProductAsset("main", P3 + "/announced-600.jpg"),
       ProductAsset("main", P3 + "/b.jpg"), ProductAsset("main", P3 + "/streamed-600.jpg"),
       ProductAsset("main", P3 + "/never.jpg")});

  // The announced length would pass the total: refused unread, later assets
  // still fetched. The streamed body passes it mid-way: the run ends.
  const auto [message, output_dir] = refused(product, server.options(MAX_BYTES, 1500));
  const fs::path folder = save_.path() / "保存" / "商品";
  EXPECT_EQ(message, total_size_message(folder));
  EXPECT_EQ(output_dir, folder);
  EXPECT_EQ(files_below(folder), (std::set<std::string>{"主图/001.jpg", "主图/003.jpg", "manifest.json"}));
  // Two failures: the announced asset and the streamed one.
  EXPECT_EQ(manifest_of(folder)["failed_count"], 2);
  // Four progress calls: the fifth asset is never reached.
  EXPECT_EQ(progress_.size(), 4u);
  for (const ServerRequest& request : server.requests()) EXPECT_NE(request.target, "/never.jpg");
}

TEST_F(ProductDownload, CancellingMidBodyKeepsWhatWasSaved) {
  auto& server = media_server();
  server.route("/first.jpg", media(jpeg_bytes(100), "image/jpeg"));
  // Sends 64 KiB of MP4, sets cancel, sends more and then holds the connection open, so only
  // cancellation can end the body.
  server.route("/slow.mp4", [this](const ServerRequest&) {
    return ServerResponse{.headers = {{"Content-Length", "10000000"}}, .stream = [this](ResponseStream& out) {
                            out.write(mp4_bytes(65536));
                            cancel_.set();
                            out.write(std::string(65536, 'm'));
                            out.wait_for_stop(std::chrono::minutes(1));
                          }};
  });
  // The third asset would be fetched only if the run went on after the cancel.
  const ProductSnapshot product("商品", "1",
                                {ProductAsset("main", P3 + "/first.jpg"), ProductAsset("video", VOD + "/slow.mp4"),
                                 ProductAsset("main", P3 + "/first.jpg")});
  try {
    download(product, server.options());
    ADD_FAILURE() << "the download was not cancelled";
  } catch (const CollectionCancelled& stopped) {
    EXPECT_STREQ(stopped.what(), "已取消采集，已完成的文件已保留。");
    EXPECT_EQ(stopped.output_dir(), save_.path() / "保存" / "商品");
  }
  const fs::path folder = save_.path() / "保存" / "商品";
  // The partly received video leaves no file; the first image and the manifest stay.
  EXPECT_EQ(files_below(folder), (std::set<std::string>{"主图/001.jpg", "manifest.json"}));
  EXPECT_EQ(manifest_of(folder)["files"].size(), 1u);
  // Only the first asset reported: floor(95 × 1 / 3) = 31.
  EXPECT_EQ(progress_, (Progress{{31, "已处理 1/3 个素材"}}));
}

TEST_F(ProductDownload, CancellingWhileTheServerStallsEndsTheWaitAtOnce) {
  // Cancel is set before any body byte is sent, then the stream stalls for up to a minute.
  media_server().route("/stalls.jpg", [this](const ServerRequest&) {
    cancel_.set();
    return ServerResponse{.stream = [](ResponseStream& out) { out.wait_for_stop(std::chrono::minutes(1)); }};
  });
  ProductDownloadOptions options = media_server().options();
  options.network.timeouts = HttpTimeouts::all(std::chrono::minutes(5));  // only the cancel event can end it
  EXPECT_THROW(download(ProductSnapshot("商品", "1", {ProductAsset("main", P3 + "/stalls.jpg")}), options),
               CollectionCancelled);
  // No asset finished, so nothing was reported.
  EXPECT_TRUE(progress_.empty());
}

// With no assets there is no request; reviews, manifest and archive are still written, and
// progress goes straight to 100.
TEST_F(ProductDownload, SavesReviewsWithoutAnyRequest) {
  const fs::path folder = download(ProductSnapshot("商品", "1", {}, {ProductReview("a", "b")}), media_server().options(),
                                   {}, true);
  EXPECT_EQ(files_below(folder), (std::set<std::string>{"买家秀/评论内容.txt", "买家秀/买家秀.csv", "manifest.json"}));
  EXPECT_TRUE(media_server().requests().empty());
  EXPECT_EQ(progress_, (Progress{{100, "商品素材已保存"}}));
  EXPECT_TRUE(fs::exists(folder.string() + ".zip"));
}

// A title of 90 Chinese characters still yields the archive and the saved message.
TEST_F(ProductDownload, PacksAProductWithANinetyCharacterChineseTitle) {
  std::string title;
  for (int i = 0; i < 90; ++i) title += "夏";
  const fs::path folder = download(ProductSnapshot(title, "1", {}, {ProductReview("a", "b")}), media_server().options(),
                                   {}, true);
  EXPECT_EQ(progress_.back(), (std::pair<int, std::string>{100, SAVED_MESSAGE}));
  EXPECT_TRUE(fs::is_regular_file(folder.string() + ".zip"));
}

TEST_F(ProductDownload, ChecksCountsAndAddressesBeforeWritingAnything) {
  // Makes `count` copies of one asset.
  const auto assets = [](std::size_t count, const std::string& url = P3 + "/x.jpg", const std::string& kind = "main") {
    return std::vector<ProductAsset>(count, ProductAsset(kind, url));
  };
  const std::vector<ProductReview> twenty_one(21, ProductReview("a", "b"));
  // Refused before any write: no assets and no reviews, 301 assets or 21 reviews give the count
  // message; plain http, a foreign host or the unknown kind "banner" give the address message.
  const std::vector<std::pair<ProductSnapshot, std::string>> cases{
      {ProductSnapshot("商品", "1", {}), ASSET_COUNT_MESSAGE},
      {ProductSnapshot("商品", "1", assets(301)), ASSET_COUNT_MESSAGE},
      {ProductSnapshot("商品", "1", {}, twenty_one), ASSET_COUNT_MESSAGE},
      {ProductSnapshot("商品", "1", assets(1, "http://p3.douyinpic.com/x.jpg")), ASSET_ADDRESS_MESSAGE},
      {ProductSnapshot("商品", "1", assets(1, "https://example.com/x.jpg")), ASSET_ADDRESS_MESSAGE},
      {ProductSnapshot("商品", "1", assets(1, P3 + "/x.jpg", "banner")), ASSET_ADDRESS_MESSAGE},
  };
  for (const auto& [product, message] : cases) {
    const auto [text, output_dir] = refused(product, media_server().options());
    EXPECT_EQ(text, message);
    // No folder is named in the error, and the save folder is never created.
    EXPECT_EQ(output_dir, std::nullopt);
  }
  EXPECT_FALSE(fs::exists(save_.path() / "保存"));

  // 300 assets and 20 reviews pass the checks: the run starts (and is
  // stopped after its first asset, whose unknown host fails it at once).
  try {
    // The progress callback sets cancel after the first asset; unknown.douyinpic.com is not in the
    // test resolver, so that asset fails without a request, and the run then stops as cancelled
    // with its folder.
    ProductDownloader(media_server().options())
        .download(ProductSnapshot("商品", "1", assets(300, "https://unknown.douyinpic.com/x.jpg"),
                                  std::vector<ProductReview>(20, ProductReview("a", "b"))),
                  save_.path() / "保存", {.cancel = cancel_, .progress = [this](int, const std::string&) { cancel_.set(); }});
    ADD_FAILURE() << "the download was not cancelled";
  } catch (const CollectionCancelled& stopped) {
    EXPECT_EQ(stopped.output_dir(), save_.path() / "保存" / "商品");
  }
  EXPECT_TRUE(media_server().requests().empty());

  // An event set before the run starts cancels it.
  cancel_.set();
  EXPECT_THROW(download(ProductSnapshot("商品", "1", assets(1)), media_server().options()), CollectionCancelled);
}

TEST_F(ProductDownload, AFailingLastManifestWriteNeverReplacesTheOutcome) {
  auto& server = media_server();
  const fs::path folder = save_.path() / "保存" / "商品";
  // Turning the manifest into a folder makes every later write of it fail.
  const auto block_manifest = [folder] {
    fs::remove(folder / MANIFEST_FILE);
    fs::create_directory(folder / MANIFEST_FILE);
  };
  server.route("/a.jpg", media(jpeg_bytes(10), "image/jpeg"));

  // Success: the final write after the last progress call fails quietly.
  ProductDownloadOptions options = server.options();
  const fs::path saved = ProductDownloader(options).download(
      ProductSnapshot("商品", "1", {ProductAsset("main", P3 + "/a.jpg")}), save_.path() / "保存",
      {.source_url = SOURCE, .cancel = cancel_, .progress = [&](int percent, const std::string&) {
         // The block happens at 100, so the final manifest write fails, and the download still
         // returns the folder.
         if (percent == 100) block_manifest();
       }});
  EXPECT_EQ(saved, folder);
  EXPECT_TRUE(fs::exists(folder.string() + "/主图/001.jpg"));

  // Cancellation: the run's own outcome leaves, with its folder.
  fs::remove_all(save_.path() / "保存");
  // The answer blocks the manifest and sets cancel; the cancellation, not the failing manifest
  // write, is what leaves the run.
  server.route("/cancel.jpg", [&](const ServerRequest&) {
    block_manifest();
    cancel_.set();
    return media(jpeg_bytes(100000), "image/jpeg");
  });
  try {
    download(ProductSnapshot("商品", "1", {ProductAsset("main", P3 + "/cancel.jpg")}), options);
    ADD_FAILURE() << "the download was not cancelled";
  } catch (const CollectionCancelled& stopped) {
    EXPECT_EQ(stopped.output_dir(), folder);
  }
}

// Blocking the manifest at the first progress call makes the next manifest write fail mid-run; the
// ProductFileError carries the product folder, and output_dir_of finds the same folder from the
// current exception.
TEST_F(ProductDownload, MarksFileErrorsWithTheProductFolder) {
  auto& server = media_server();
  server.route("/a.jpg", media(jpeg_bytes(10), "image/jpeg"));
  const fs::path folder = save_.path() / "保存" / "商品";
  try {
    ProductDownloader(server.options())
        .download(ProductSnapshot("商品", "1", {ProductAsset("main", P3 + "/a.jpg")}), save_.path() / "保存",
                  {.cancel = cancel_, .progress = [&](int, const std::string&) {
                     fs::create_directory(folder / MANIFEST_FILE);
                   }});
    ADD_FAILURE() << "the manifest write did not fail";
  } catch (const ProductFileError& error) {
    EXPECT_EQ(error.output_dir(), folder);
    EXPECT_EQ(output_dir_of(std::current_exception()), folder);
  }
}

}  // namespace
}  // namespace kovra::product
