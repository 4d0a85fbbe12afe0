// Build-time generator of the embedded page: reads the built page folder and writes a C++ source with
// the Brotli-compressed read-only table (identical files share one stored copy), content types, the
// policy hashes of the script bundle (the entry script the boot page loads; the chunks it imports come
// from the app's own origin, which 'self' in the policy admits) and of the test page's inline script,
// and the default window icon.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string base64(const unsigned char* d, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), d, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::string sha256_source(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return "'sha256-" + base64(md, len) + "'";
}

std::string compress(const std::string& in) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(in.size());
  if (out_size == 0) out_size = in.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "asset_gen: brotli compression failed\n";
    std::exit(1);
  }
  out.resize(out_size);
  return out;
}

std::string content_type(const fs::path& p) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},          {".js", "text/javascript"},     {".mjs", "text/javascript"},
      {".css", "text/css"},            {".png", "image/png"},          {".svg", "image/svg+xml"},
      {".json", "application/json"},   {".ico", "image/x-icon"},       {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},         {".webp", "image/webp"},        {".gif", "image/gif"},
      {".woff2", "font/woff2"},        {".woff", "font/woff"},         {".txt", "text/plain"},
      {".map", "application/json"},    {".wasm", "application/wasm"},
  };
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The src attributes of the page's script elements, as written.
std::vector<std::string> script_sources(const std::string& html) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; (pos = html.find("<script", pos)) != std::string::npos;) {
    std::size_t gt = html.find('>', pos);
    if (gt == std::string::npos) break;
    std::string tag = html.substr(pos, gt - pos);
    std::size_t at = tag.find(" src=\"");
    if (at != std::string::npos) {
      std::size_t begin = at + 6, end = tag.find('"', begin);
      if (end != std::string::npos) out.push_back(tag.substr(begin, end - begin));
    }
    pos = gt;
  }
  return out;
}

// The text of the page's single inline script, exactly as stored.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = html.find("<script", pos);
    if (open == std::string::npos) break;
    std::size_t gt = html.find('>', open);
    if (gt == std::string::npos) break;
    std::string tag = html.substr(open, gt - open);
    std::size_t close = html.find("</script>", gt);
    if (close == std::string::npos) break;
    if (tag.find(" src=") == std::string::npos) out.push_back(html.substr(gt + 1, close - gt - 1));
    pos = close + 9;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: asset_gen <page folder> <window icon png> <output.cpp>\n";
    return 2;
  }
  fs::path root = argv[1];
  if (!fs::is_regular_file(root / "index.html")) {
    std::cerr << "asset_gen: " << (root / "index.html").string()
              << " is missing: build the page first (npm run build in ui/, or BRIMO_BUILD_UI=ON)\n";
    return 1;
  }

  struct File {
    std::string key;
    std::string type;
    std::size_t blob = 0;
  };
  std::vector<File> files;
  std::vector<std::string> blobs;          // compressed
  std::map<std::string, std::size_t> dedupe;  // file bytes -> blob index
  std::vector<std::string> bundle_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;
  std::map<std::string, std::string> script_hashes;  // key -> hash, of every script under assets/
  std::vector<std::string> boot_scripts;              // what the boot page loads, as written

  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());

  for (const auto& p : paths) {
    std::string key = "/" + fs::relative(p, root).generic_string();
    std::string bytes = read_all(p);
    auto [it, fresh] = dedupe.try_emplace(bytes, blobs.size());
    if (fresh) blobs.push_back(compress(bytes));
    files.push_back({key, content_type(p), it->second});
    if (key.starts_with("/assets/") && (key.ends_with(".js") || key.ends_with(".mjs")))
      script_hashes[key] = sha256_source(bytes);
    if (key == "/index.html") boot_scripts = script_sources(bytes);
    if (key.ends_with(".html"))
      for (const auto& s : inline_scripts(bytes)) page_hashes[key].push_back(sha256_source(s));
  }
  // The bundle is the one script the boot page loads; the chunks it imports are not named in any page.
  if (boot_scripts.size() != 1) {
    std::cerr << "asset_gen: expected the boot page to load exactly one script, found " << boot_scripts.size()
              << "\n";
    return 1;
  }
  std::string entry = boot_scripts.front();
  if (entry.starts_with("./")) entry.erase(0, 1);
  if (!entry.starts_with("/")) entry.insert(entry.begin(), '/');
  auto bundle = script_hashes.find(entry);
  if (bundle == script_hashes.end()) {
    std::cerr << "asset_gen: the boot page loads " << boot_scripts.front() << ", which is not a script under assets/\n";
    return 1;
  }
  bundle_hashes.push_back(bundle->second);

  std::ostringstream o;
  o << "// Generated from the built page by tools/asset_gen. Do not edit.\n"
       "#include \"shell/embedded_assets.hpp\"\n\nnamespace brimo::shell {\n\nnamespace {\n";
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    o << "const unsigned char blob" << i << "[] = {";
    const std::string& b = blobs[i];
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (j % 24 == 0) o << "\n";
      o << static_cast<unsigned>(static_cast<unsigned char>(b[j])) << ",";
    }
    o << "};\n";
  }
  // Sorted by key: looked up by binary search.
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  o << "const EmbeddedFile files[] = {\n";
  for (const auto& f : files)
    o << "  {" << c_string(f.key) << ", " << c_string(f.type) << ", blob" << f.blob << ", sizeof blob" << f.blob
      << "},\n";
  o << "};\nconst char* const bundle_hashes[] = {";
  for (const auto& h : bundle_hashes) o << c_string(h) << ", ";
  o << "};\n";
  std::size_t n_page = 0;
  for (const auto& [page, hashes] : page_hashes)
    for (const auto& h : hashes) {
      (void)h;
      ++n_page;
    }
  o << "const PageHash page_hashes[] = {";
  for (const auto& [page, hashes] : page_hashes)
    for (const auto& h : hashes) o << "{" << c_string(page) << ", " << c_string(h) << "}, ";
  if (n_page == 0) o << "{nullptr, nullptr}";
  o << "};\n";
  std::string icon = read_all(argv[2]);
  if (icon.empty()) {
    std::cerr << "asset_gen: the window icon " << argv[2] << " is missing or empty\n";
    return 1;
  }
  o << "const unsigned char icon_png[] = {";
  for (std::size_t j = 0; j < icon.size(); ++j) {
    if (j % 24 == 0) o << "\n";
    o << static_cast<unsigned>(static_cast<unsigned char>(icon[j])) << ",";
  }
  o << "};\n}  // namespace\n\n"
       "std::span<const unsigned char> default_window_icon_png() {\n"
       "  return std::span<const unsigned char>(icon_png);\n}\n\n"
       "const EmbeddedAssetTable& embedded_asset_table() {\n"
       "  static const EmbeddedAssetTable t{std::span<const EmbeddedFile>(files), "
       "std::span<const char* const>(bundle_hashes), std::span<const PageHash>(page_hashes, "
    << n_page << ")};\n  return t;\n}\n\n}  // namespace brimo::shell\n";

  std::string text = o.str();
  fs::path out = argv[3];
  fs::create_directories(out.parent_path());
  std::ofstream f(out, std::ios::binary);
  f << text;
  return f ? 0 : 1;
}
