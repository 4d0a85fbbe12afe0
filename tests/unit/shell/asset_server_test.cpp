/*
 * Checks the server for the pages, scripts and images built into the program, and the content
 * security policy sent with each HTML page. The helpers split a policy into directives and
 * recompute script hashes from the served bytes, because a browser hashes what it receives. A
 * request is resolved to a stored file, or to the boot page if none fits. For HTML, nonces then
 * replace the placeholders in the page, and the same nonces and the script hashes are added to the
 * policy. Most tests use the real embedded table, so they also check the built assets themselves.
 */
#include "shell/asset_server.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace brimo::shell {
namespace {

// Builds a policy source such as 'sha256-…' with its single quotes. The 32-byte digest becomes 44
// base64 characters plus a terminating zero, which fits the 64-byte buffer; EVP_EncodeBlock's
// return value does not count that zero.
std::string sha256_source(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, md, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// Directive name -> its sources, in order.
std::map<std::string, std::vector<std::string>> directives(const std::string& policy) {
  // An entry is made only when a source is read, so a directive without sources does not appear in
  // the map.
  std::map<std::string, std::vector<std::string>> out;
  std::stringstream ss(policy);
  std::string d;
  while (std::getline(ss, d, ';')) {
    std::stringstream ds(d);
    std::string name, src;
    ds >> name;
    while (ds >> src) out[name].push_back(src);
  }
  return out;
}

std::vector<std::string> matching(const std::vector<std::string>& sources, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& s : sources)
    if (s.starts_with(prefix)) out.push_back(s);
  return out;
}

// The script bundle: the one script the boot page loads (the chunks it imports are named by no page).
std::string bundle_key(const EmbeddedAssetTable& t) {
  // The capture leaves out an optional leading dot, so "./assets/a.js" gives "/assets/a.js", the
  // form in which the server takes paths. An empty result means that no such script was found.
  auto page = AssetServer(t, configured_policy()).serve("/index.html");
  if (!page) return {};
  std::smatch m;
  if (!std::regex_search(page->body, m, std::regex(R"re(<script[^>]* src="\.?(/assets/[^"]+\.js)")re"))) return {};
  // The match refers to the text in page->body, so `page` must live until this copy into the
  // returned string is made.
  return m[1];
}

class AssetTable : public ::testing::Test {
 protected:
  AssetServer server{embedded_asset_table(), configured_policy()};
};

TEST_F(AssetTable, PathsFallBackToTheirPageOrTheBootPage) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"", "/index.html"},
      {"/no/such/page", "/index.html"},
      {"/missing.png", "/index.html"},
      {"/capture-test", "/capture-test.html"},
      {"/capture-test.html", "/capture-test.html"},
      {"/logo-parcial.png", "/logo-parcial.png"},
  };
  // An unknown path is still a success, even with an image's extension: it gets the boot page, so
  // the key has to be compared to see what was served.
  for (const auto& c : cases) {
    auto r = server.serve(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->key, c.key) << c.path;
  }
}

TEST_F(AssetTable, ContentTypesFollowTheFiles) {
  std::string bundle = bundle_key(server.table());
  ASSERT_FALSE(bundle.empty());
  std::map<std::string, std::string> expected = {
      {"/index.html", "text/html"},
      {"/capture-test.html", "text/html"},
      {bundle, "text/javascript"},
      {"/logo-parcial.png", "image/png"},
      {"/logo-parcial-source.png", "image/png"},
      {"/logo-parcial-transparent.png", "image/png"},
  };
  // Style sheet names are taken from the table rather than written out here.
  for (const auto& f : server.table().files)
    if (std::string_view(f.key).ends_with(".css")) expected[f.key] = "text/css";
  for (const auto& [path, type] : expected) {
    auto r = server.serve(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->content_type, type) << path;
    // Only HTML answers carry a policy; scripts, styles and images have none.
    EXPECT_EQ(r->policy.has_value(), type == "text/html") << path;
  }
}

TEST_F(AssetTable, BothLogoKeysAnswerTheSameStoredBytes) {
  auto a = server.serve("/logo-parcial.png");
  auto b = server.serve("/logo-parcial-source.png");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body, b->body);
  EXPECT_EQ(server.resolve("/logo-parcial.png")->data, server.resolve("/logo-parcial-source.png")->data);
  // The eight bytes that open a PNG file show that an image came back and not the boot page, which
  // an unknown path would get.
  EXPECT_TRUE(a->body.starts_with("\x89PNG\r\n\x1a\n"));
}

TEST_F(AssetTable, BundleHashIsThatOfTheServedBundleBytes) {
  ASSERT_EQ(server.table().script_hashes.size(), 1u);
  auto bundle = server.serve(bundle_key(server.table()));
  ASSERT_TRUE(bundle);
  // If the hash in the table did not fit the served bytes, a browser enforcing the policy would
  // refuse to run the bundle.
  EXPECT_EQ(server.table().script_hashes[0], sha256_source(bundle->body));
}

TEST_F(AssetTable, BootPagePolicyIsTheConfiguredOnePlusBundleHashAndOneStyleNonce) {
  auto r = server.serve("/");
  ASSERT_TRUE(r && r->policy);
  auto configured = directives(configured_policy());
  auto got = directives(*r->policy);
  // Equal counts mean that serving adds no directive and drops none; the loop then checks that the
  // configured sources come first, in order, with additions behind them.
  ASSERT_EQ(got.size(), configured.size());
  for (const auto& [name, sources] : configured) {
    std::vector<std::string> extra(got[name].begin() + std::min(sources.size(), got[name].size()), got[name].end());
    EXPECT_EQ(std::vector<std::string>(got[name].begin(), got[name].begin() + sources.size()), sources) << name;
    if (name == "script-src")
      EXPECT_EQ(extra, std::vector<std::string>{server.table().script_hashes[0]});
    else if (name == "style-src")
      EXPECT_EQ(matching(extra, "'nonce-").size(), 1u) << *r->policy;
    else
      EXPECT_TRUE(extra.empty()) << name;
  }
}

TEST_F(AssetTable, TestPageListsExactlyOneScriptHashBesidesTheBundle) {
  auto r = server.serve("/capture-test.html");
  ASSERT_TRUE(r && r->policy);
  auto hashes = matching(directives(*r->policy)["script-src"], "'sha256-");
  // The bundle's hash comes first and that of the page's own inline script second.
  ASSERT_EQ(hashes.size(), 2u) << *r->policy;
  EXPECT_EQ(hashes[0], server.table().script_hashes[0]);
  // The other is the hash of the inline script's exact text.
  std::size_t open = r->body.find("<script>");
  std::size_t close = r->body.find("</script>");
  ASSERT_NE(open, std::string::npos);
  // 8 is the length of "<script>". With the tag at 100 and the closing tag at 150, this takes the
  // 42 characters from 108 on. White space must be kept, since it is part of what is hashed.
  std::string inline_script = r->body.substr(open + 8, close - open - 8);
  EXPECT_EQ(hashes[1], sha256_source(inline_script));
}

TEST_F(AssetTable, EveryHtmlResponseGetsAFreshNonceEqualToTheOneInThePage) {
  std::set<std::string> seen;
  // Each page is asked for twice, so a nonce made once per page or once per server would show up
  // as a repeat.
  for (const char* path : {"/", "/", "/capture-test.html", "/capture-test.html"}) {
    auto r = server.serve(path);
    ASSERT_TRUE(r && r->policy);
    // No placeholder may remain, as a style element still carrying it would not match the nonce in
    // the policy.
    EXPECT_EQ(r->body.find(kStyleNoncePlaceholder), std::string::npos) << path;
    std::smatch in_page;
    ASSERT_TRUE(std::regex_search(r->body, in_page, std::regex("<style nonce=\"([^\"]+)\"")));
    auto nonces = matching(directives(*r->policy)["style-src"], "'nonce-");
    ASSERT_EQ(nonces.size(), 1u);
    EXPECT_EQ(nonces[0], "'nonce-" + in_page[1].str() + "'");
    EXPECT_TRUE(seen.insert(in_page[1].str()).second) << "nonce repeated: " << in_page[1].str();
  }
}

TEST(Policy, NamesBuiltInOriginsBySchemeAndHostOnly) {
  // The port 8443 and the trailing slash are gone from the result. The live origin also gets a wss
  // source for its socket, while the content origin gets none.
  EXPECT_EQ(build_policy("https://live.example:8443/", "https://content.example"),
            "default-src 'self'; connect-src 'self' https://live.example wss://live.example https://content.example; "
            "img-src 'self' https://live.example https://content.example data: blob: https:; "
            "media-src 'self' https://live.example blob:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'unsafe-inline'; frame-src https://live.example");
  // The blanks around the address make sure that it stands as a source of its own, with no port
  // behind it; plain http gives ws.
  EXPECT_NE(build_policy("http://127.0.0.1:3000", "http://127.0.0.1:3001").find(" ws://127.0.0.1 "),
            std::string::npos);
  EXPECT_THROW(build_policy("not an origin", "https://content.example"), std::exception);
}

TEST(Policy, SourcesGoOnlyToANamedDirective) {
  EXPECT_EQ(add_sources("default-src 'self'; script-src 'self'", "script-src", {"'a'", "'b'"}),
            "default-src 'self'; script-src 'self' 'a' 'b'");
  // A directive the policy does not name is not created; the sources are dropped and the text
  // stays as it was.
  EXPECT_EQ(add_sources("default-src 'self'", "style-src", {"'a'"}), "default-src 'self'");
}

TEST(Policy, NoncesComeFromTheServersSourceOnePerPlaceholder) {
  // The counter makes nonces predictable and shows how many were drawn. The lambda holds it by
  // reference, so it is declared before the server that uses it.
  int n = 0;
  AssetServer server(embedded_asset_table(), "script-src 'self'; style-src 'self'",
                     [&n] { return "n" + std::to_string(++n); });
  auto r = server.serve("/");
  ASSERT_TRUE(r && r->policy);
  // The boot page carries one style placeholder and no script placeholder.
  EXPECT_EQ(*r->policy, "script-src 'self' " + std::string(embedded_asset_table().script_hashes[0]) +
                            "; style-src 'self' 'nonce-n1'");
  // The page must carry the same n1 as the policy, so one drawn nonce serves both places.
  EXPECT_NE(r->body.find("nonce=\"n1\""), std::string::npos);
}

}  // namespace
}  // namespace brimo::shell
