/*
 * Assembles the application context on a dedicated thread and hands it, or an error text, back to
 * the waiting caller. The job shared between the two threads lives on the caller's stack; the new
 * thread fills in its result or its failure, and the caller reads them only after the join, so no
 * lock is needed. Exceptions thrown while building end up as the failure text.
 */
#include "shell/context.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "core/test_hooks.hpp"

namespace brimo::shell {

namespace {

PackageInfo package_info(const std::string& version) {
  PackageInfo p;
  int n = std::sscanf(version.c_str(), "%d.%d.%d", &p.major, &p.minor, &p.patch);
  // Three numbers must convert: "1.2" yields 2 and throws, while "1.2.3-rc" yields 3 and passes
  // with its suffix ignored.
  if (n != 3) throw std::runtime_error("the built-in version does not parse: " + version);
  return p;
}

ordered_json updater_config() {
  ordered_json updater = ordered_json::object();
  updater["endpoints"] =
      ordered_json::array({std::string(BRIMO_BUILTIN_CONTENT_ORIGIN) + "/api/app/update/{{target}}/{{arch}}/{{current_version}}"});
  updater["pubkey"] = BRIMO_UPDATER_PUBKEY;
  ordered_json windows = ordered_json::object();
  windows["installMode"] = "passive";
  updater["windows"] = windows;
  ordered_json c = ordered_json::object();
  c["updater"] = updater;
  return c;
}

struct ThreadJob {
  AssetDescription assets;
  std::optional<AppContext> result;
  std::string failure;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  // An exception that left a thread's start function would terminate the process, so both handlers
  // turn it into text.
  try {
    job->result.emplace(run_app_context_thread(job->assets));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

}  // namespace

AppContext build_app_context(AssetDescription assets) {
#if BRIMO_TEST_HOOKS
  if (const char* f = std::getenv(kForceContextFailureEnv); f && std::string_view(f) == "1")
    throw std::runtime_error("forced by " + std::string(kForceContextFailureEnv));
#endif
  if (!assets.table) throw std::runtime_error("no embedded front end");
  AppContext ctx;
  ctx.config.windows.push_back(WindowConfig{});
  ctx.config.policy = configured_policy();
  ctx.config.components = updater_config();
  ctx.package = package_info(ctx.config.info.version);
  ctx.authority = &authority();
  ctx.assets = std::make_shared<AssetServer>(*assets.table, ctx.config.policy);
  return ctx;
}

AppContext run_app_context_thread(AssetDescription assets) { return build_app_context(assets); }

std::expected<AppContext, std::string> build_context_on_thread(AssetDescription assets) {
  ThreadJob job{assets, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  // The pthread calls return their error code instead of setting errno, so rc carries the first
  // failure into the text.
  if (rc != 0) return std::unexpected("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)));
  pthread_setname_np(thread, "app-ctx-create");
  // The thread writes into job, a local here, so it must end before this function returns.
  pthread_join(thread, nullptr);
  if (!job.result)
    return std::unexpected("the generated application context failed during its creation: " + job.failure);
  return std::move(*job.result);
}

}  // namespace brimo::shell
