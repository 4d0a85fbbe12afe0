#pragma once
// Verified downloads: one file streamed to disk while every chunk is checked against its trusted
// catalogue entry before it is written, on the shared download client. Connect time-out, low-speed
// limit, redirects followed by hand (each hop re-checked, the token only for the content origin), and
// the file removed on any failure.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/runtime.hpp"
#include "core/url.hpp"
#include "shell/app.hpp"
#include "trust/catalog.hpp"
#include "trust/verify.hpp"

namespace brimo::trust {

// The parsed address, or the "rust.common.invalidUrl" ui-message text: https, or http to a loopback
// name; no user, password or fragment.
std::expected<url::WebUrl, std::string> validate_download_url(std::string_view text);
// Scheme, host and effective port.
bool same_origin(const url::WebUrl& a, const url::WebUrl& b);

enum class DownloadErrorKind {
  InvalidUrl,       // text: the ui-message of validate_download_url (or the configuration's error)
  Client,           // the download client could not be built; cause: plain text
  Transport,        // no answer (or a refused redirect); cause: the client's text
  HttpStatus,       // status outside 200..299; `status` holds it
  ContentTooLarge,  // Content-Length above the trusted size; nothing was created
  CreateDirectory,  // cause: the system's text
  CreateFile,       // cause: the system's text
  Stream,           // the body broke off, stalled or timed out; cause: the client's text
  Write,            // cause: the system's text
  Mismatch,         // `mismatch` holds the kind
};

struct DownloadFailure {
  DownloadErrorKind kind = DownloadErrorKind::Transport;
  std::string cause;
  long status = 0;
  TrustMismatch mismatch = TrustMismatch::HashMismatch;
};

struct VerifiedDownload {
  std::string url;
  std::filesystem::path destination;  // its folder is created when missing
  // Sent as "Authorization: Bearer <token>" only to the content service's origin; empty: never.
  std::string access_token;
  TrustedArtifact artifact;
  // After each written chunk: bytes received so far and the announced length (0 when none).
  std::function<void(std::uint64_t received, std::uint64_t expected)> on_progress;
  // A stalled server fails the download: fewer than low_speed_bytes a second for low_speed_time.
  std::uint64_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{30};
  std::chrono::seconds connect_timeout{20};
};

// On success the complete, verified file is at the destination; on failure nothing is left there.
runtime::awaitable<std::expected<void, DownloadFailure>> download_verified(VerifiedDownload download);

// The integration form: "integration-progress" download steps under `id`, failures as ui-messages.
runtime::awaitable<std::expected<void, std::string>> download_integration_file(
    shell::AppHandle& app, std::string id, std::string url, std::filesystem::path destination,
    std::string display_name, std::string access_token, TrustedArtifact artifact);

// "3.8 MB" or "10.0 / 10.0 MB" (1 MB = 1,048,576 bytes).
std::string download_progress_text(std::uint64_t received, std::uint64_t expected);
std::uint32_t download_percent(std::uint64_t received, std::uint64_t expected);

// A fresh private folder (0700, unique per job) under the app's local data, for one job's downloads.
std::expected<std::filesystem::path, std::string> create_download_job_dir(const shell::AppHandle& app);

}  // namespace brimo::trust
