/*
 * Gathers what a run needs into one AppContext, on a thread with its own stack size. buildContext
 * takes a new token, writes it into the bridge script and only then derives the security policy,
 * because the policy hashes the finished script texts. buildOnStartupThread runs such a builder,
 * waits for it, and turns whatever it throws into a StartupError on the calling thread.
 */
#include "host/shell/context.h"

#include <pthread.h>

#include <exception>
#include <optional>
#include <stdexcept>

#include "host/shell/bridge.h"
#include "host/shell/csp.h"
#include "host/shell/embedded.h"

namespace quarnel::host {

namespace {

// Replaces the first marker only. A script without one throws, since the page would otherwise get
// a bridge that lacks the run's token.
std::string withToken(std::string_view script, const std::string& token) {
  static constexpr std::string_view kMarker = "@BRIDGE_TOKEN@";
  std::string out(script);
  auto at = out.find(kMarker);
  if (at == std::string::npos) throw std::logic_error("bridge script has no token marker");
  out.replace(at, kMarker.size(), token);
  return out;
}

}  // namespace

AppContext buildContext(const std::vector<std::string>& engineCommands, bool automation) {
  AppContext context;
  context.assets = embeddedAssets();
  if (!findAsset(context.assets, "/index.html"))
    throw std::runtime_error("the embedded files have no index.html");
  context.token = newBridgeToken();
  context.scripts.bridge = withToken(embedded::bridgeScript(), context.token);
  context.scripts.links = std::string(embedded::linkHandlerScript());
  context.scripts.notifications = std::string(embedded::notificationShimScript());
  // A script changed after this line would no longer match its hash in the policy.
  context.contentSecurityPolicy = host::contentSecurityPolicy(context.scripts.all());
  context.permissions = pagePermissions(engineCommands, automation);
  context.allowList = HttpScope::configured();
  return context;
}

AppContext buildOnStartupThread(const std::function<AppContext()>& build) {
  struct Job {
    const std::function<AppContext()>* build;
    std::optional<AppContext> context;
    std::string error;
  } job{&build, std::nullopt, {}};

  // An exception must not leave a pthread start routine, as that would end the process, so each
  // failure is kept as text in the job.
  auto run = [](void* arg) -> void* {
    auto* job = static_cast<Job*>(arg);
    try {
      job->context.emplace((*job->build)());
    } catch (const std::exception& e) {
      job->error = e.what();
    } catch (...) {
      job->error = "unknown error";
    }
    return nullptr;
  };

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) throw StartupError("unable to create thread with 8MiB stack");
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, 8388608) == 0 &&
                 pthread_create(&thread, &attr, run, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) throw StartupError("unable to create thread with 8MiB stack");
  // The join keeps job, a local of this frame, alive while the thread writes to it, and makes
  // those writes visible to the reads below.
  pthread_join(thread, nullptr);
  if (!job.context) throw StartupError("failed to create the application context: " + job.error);
  return std::move(*job.context);
}

}  // namespace quarnel::host
