#include "browser/crash_commands.hpp"

#include "browser/crash_report.hpp"
#include "shell/command_helpers.hpp"

namespace brimo::commands {

void register_browser_crash_commands(CommandTable& t) {
  using namespace shell::param;
  // Both start at once on the main thread, in the order the page called them; the file work is done
  // on the blocking pool so the main loop never waits for the disk.
  t.add_sync_deferred("webview_crash_report_pending", {app()}, [](Call& c, shell::Responder respond) {
    boost::asio::post(runtime::blocking_pool(), [&app = c.app(), respond = std::move(respond)] {
      auto report = browser::read_pending_crash_report(app);
      respond(report ? browser::crash_report_json(*report) : ordered_json(nullptr));
    });
  });
  t.add_sync_deferred("webview_crash_report_dismiss", {app(), str("reportId", shell::text_bound::kName)},
                      [](Call& c, shell::Responder respond) {
                        boost::asio::post(runtime::blocking_pool(), [&app = c.app(), id = c.str("reportId"),
                                                                     respond = std::move(respond)] {
                          respond(ordered_json(browser::dismiss_crash_report(app, id)));
                        });
                      });
}

}  // namespace brimo::commands
