/*
 * Checks how request paths map to files under the page directory and to content types, and which
 * paths the static handler refuses. The hand-written kPages table feeds two tests: one calls
 * resolve_page with its default directory, the other passes a directory, and only the leading
 * "dapp" of each file should change. Further tests cover paths that resolve to nothing and paths
 * that answer not found instead of falling through to other routes. The last test checks which
 * bytes and sequences is_unsafe_file_path rejects.
 */
#include "server/static_pages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ZezozuRiziv {
namespace {

// Shared content types, so every expectation in kPages spells the charset the same way.
const char kHtml[] = "text/html; charset=utf-8";
const char kJs[] = "application/javascript; charset=utf-8";
const char kPlain[] = "text/plain; charset=utf-8";

// One expected mapping: the request path, the file it resolves to under the default directory, and
// the content type sent with it.
struct PageCase {
  std::string path;
  std::string file;
  std::string content_type;
};

// Every alias and prefix with the file and type it answers, written out by hand.
const std::vector<PageCase> kPages = {
    {"/", "dapp/index.html", kHtml},
    {"/index.html", "dapp/index.html", kHtml},
    {"/dapp", "dapp/index.html", kHtml},
    {"/vetrina", "dapp/showcase.html", kHtml},
    {"/showcase", "dapp/showcase.html", kHtml},
    {"/showcase.html", "dapp/showcase.html", kHtml},
    {"/explorer", "dapp/explorer.html", kHtml},
    {"/explorer.html", "dapp/explorer.html", kHtml},
    {"/explorer/", "dapp/explorer.html", kHtml},
    {"/explorer/blocks", "dapp/explorer.html", kHtml},
    {"/explorer.html/tx/0xabc", "dapp/explorer.html", kHtml},
    {"/address/0xabc", "dapp/explorer.html", kHtml},
    {"/tx/0xabc", "dapp/explorer.html", kHtml},
    {"/block/12", "dapp/explorer.html", kHtml},
    // A prefix wins over the ".html" catch-all.
    {"/explorer/page.html", "dapp/explorer.html", kHtml},
    {"/game", "dapp/game.html", kHtml},
    {"/game.html", "dapp/game.html", kHtml},
    {"/admin", "dapp/admin.html", kHtml},
    {"/admin.html", "dapp/admin.html", kHtml},
    {"/sw.js", "dapp/sw.js", kJs},
    {"/manifest.json", "dapp/manifest.json", "application/manifest+json; charset=utf-8"},
    {"/ads.txt", "dapp/ads.txt", kPlain},
    {"/app-ads.txt", "dapp/ads.txt", kPlain},
    {"/assets/style.css", "dapp/assets/style.css", "text/css; charset=utf-8"},
    {"/assets/app.json", "dapp/assets/app.json", "application/json; charset=utf-8"},
    {"/assets/app.js", "dapp/assets/app.js", kJs},
    {"/assets/logo.svg", "dapp/assets/logo.svg", "image/svg+xml"},
    {"/assets/readme", "dapp/assets/readme", kPlain},
    // Images, fonts, modules and WebAssembly go by their last extension.
    {"/assets/img/photo.png", "dapp/assets/img/photo.png", "image/png"},
    {"/assets/img/photo.jpg", "dapp/assets/img/photo.jpg", "image/jpeg"},
    {"/assets/img/photo.jpeg", "dapp/assets/img/photo.jpeg", "image/jpeg"},
    {"/assets/img/photo.webp", "dapp/assets/img/photo.webp", "image/webp"},
    {"/assets/favicon.ico", "dapp/assets/favicon.ico", "image/x-icon"},
    {"/assets/fonts/inter.woff2", "dapp/assets/fonts/inter.woff2", "font/woff2"},
    {"/assets/js/app.mjs", "dapp/assets/js/app.mjs", kJs},
    {"/assets/hex.wasm", "dapp/assets/hex.wasm", "application/wasm"},
    {"/assets/app.webmanifest", "dapp/assets/app.webmanifest",
     "application/manifest+json; charset=utf-8"},
    {"/assets/data.json.png", "dapp/assets/data.json.png", "image/png"},
    // A dot in a folder's name is no extension.
    {"/assets/v1.png/readme", "dapp/assets/v1.png/readme", kPlain},
    {"/assets/img/PHOTO.JPG", "dapp/assets/img/PHOTO.JPG", "image/jpeg"},
    // Other types go by containment, in order: ".css" anywhere beats the rest.
    {"/assets/theme.css.js", "dapp/assets/theme.css.js", "text/css; charset=utf-8"},
    {"/assets/leaflet.js.map", "dapp/assets/leaflet.js.map", kJs},
    {"/assets/page.html", "dapp/assets/page.html", kPlain},
    {"/download/app.zip", "dapp/download/app.zip", "application/zip"},
    {"/download/app.apk", "dapp/download/app.apk", "application/octet-stream"},
    {"/download/page.html", "dapp/download/page.html", "application/octet-stream"},
    {"/foo.html", "dapp/foo.html", kHtml},
    {"/docs/guida.html", "dapp/docs/guida.html", kHtml},
};

// SCOPED_TRACE names the path in any failure, and ASSERT_TRUE ends the test before an empty
// optional is dereferenced.
TEST(StaticPagesTest, EveryAliasAndPrefixNamesItsFileAndType) {
  for (const PageCase& c : kPages) {
    SCOPED_TRACE(c.path);
    const std::optional<PageTarget> page = resolve_page(c.path);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->file, c.file);
    EXPECT_EQ(page->content_type, c.content_type);
  }
}

// Every expected file begins with "dapp", so substr(4) keeps the rest. For example,
// "dapp/index.html" becomes "/index.html" and is expected as "/tmp/x/index.html", with the content
// type unchanged.
TEST(StaticPagesTest, DappDirReplacesTheDefaultDirectory) {
  for (const PageCase& c : kPages) {
    SCOPED_TRACE(c.path);
    const std::optional<PageTarget> page = resolve_page(c.path, "/tmp/x");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->file, "/tmp/x" + c.file.substr(4));
    EXPECT_EQ(page->content_type, c.content_type);
  }
}

// Matching is exact and case-sensitive, and the query string is kept. So "/INDEX.HTML",
// "/foo.htm", "/game/" and "/page.html?x=1" resolve to nothing, even though "/explorer/" and
// "/foo.html" do; the bare "/assets" and "/download" are no files either.
TEST(StaticPagesTest, PathsThatNameNoPage) {
  const std::vector<std::string> paths = {
      "/api/info", "/nothing", "", "/index", "/INDEX.HTML", "/explorerx", "/assets",
      "/download", "/txs/0xabc", "/game/", "/foo.htm", "/sw.js/", "/page.html?x=1"};
  for (const std::string& path : paths) {
    EXPECT_FALSE(resolve_page(path).has_value()) << path;
  }
}

// Not found is answered only under the "/assets/" and "/download/" prefixes, with the slash, even
// for "/assets/../x". The bare folder names, pages, API paths and a prefix nested deeper, as in
// "/explorer/assets/x", return false.
TEST(StaticPagesTest, OnlyFilePrefixesAnswerNotFound) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/assets/missing.js", true},  {"/assets/", true},        {"/assets/../x", true},
      {"/download/app.zip", true},   {"/assets", false},        {"/download", false},
      {"/game", false},              {"/missing.html", false},  {"/api/info", false},
      {"/explorer/assets/x", false}, {"/tx/0xabc", false},      {"/", false},
  };
  for (const auto& [path, not_found] : cases) {
    EXPECT_EQ(answers_not_found(path), not_found) << path;
  }
}

// Any "..", even inside a name as in "app..js", is unsafe, and so are NUL, bytes below 0x20 and
// 0x7f. A space, bytes above 0x7f and the empty string pass.
TEST(StaticPagesTest, UnsafeFilePaths) {
  struct Case {
    std::string path;
    bool unsafe;
  };
  // The NUL case is built with an explicit length of 20, so the string keeps the NUL byte and the
  // ".png" after it, which a plain literal would cut off.
  const std::vector<Case> cases = {
      {"dapp/index.html", false},
      {"dapp/assets/app.v2.js", false},
      {"dapp/assets/caffè.txt", false},  // UTF-8 bytes are above 0x7f
      {"", false},
      {"dapp/assets/../secret", true},
      {"dapp/assets/..", true},
      {"../etc/passwd", true},
      {"dapp/assets/app..js", true},
      {std::string("dapp/index.html\0.png", 20), true},
      {"dapp/assets/a\nb", true},
      {"dapp/assets/a\rb", true},
      {"dapp/assets/a\tb", true},
      {"dapp/assets/a\x1f" "b", true},
      {"dapp/assets/a\x7f" "b", true},
      {"dapp/assets/a b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_unsafe_file_path(c.path), c.unsafe) << c.path;
  }
}

}  // namespace
}  // namespace ZezozuRiziv
