#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "config/app_context.h"
#include "config/capability.h"
#include "config/page_assets.h"
#include "platform/gtk/app.h"
#include "platform/gtk/dialogs.h"
#include "platform/router.h"
#include "src/lib/dispatcher.h"
#include "src/lib/portable_root.h"
#include "src/lib/startup.h"

namespace vandrel {

namespace {

void fail(std::string_view text) { std::cerr << text << std::endl; }

}  // namespace

int run() noexcept {
  try {
    // 1, 2. The root is worked out here and not kept.
    create_data_folders(portable_root());

    // 3. The application context, built on its own thread while this one waits.
    std::optional<platform::AppContext> context;
    std::string build_error;
    const bool ran = run_on_thread_with_stack(kConfigStackSize, [&] {
      try {
        context = config::build_context(config::page_assets());
      } catch (const std::exception& e) {
        build_error = e.what();
      } catch (...) {
        build_error = "unknown error";
      }
    });
    if (!ran) {
      fail(kNoConfigThread);
      return kStartFailure;
    }
    if (!context) {
      fail(std::string(kConfigFailed) + ": " + build_error);
      return kStartFailure;
    }

    // 4. The bridges (dialog, file, SQL without migrations, in this order), then the shell's commands.
    platform::Router router;
    config::configure_router(router, context->config.origin, context->config.identifier,
                             platform::gtk::make_dialogs());
    router.set_command_handler(&invoke_handler);

    // 5. The windows and the event loop.
    if (auto error = platform::gtk::run(std::move(*context), [&router](platform::PageCall call, const platform::ReplyFn& reply) {
          router.route(std::move(call), reply);
        })) {
      fail(std::string(kStartFailed) + ": " + *error);
      return kStartFailure;
    }
    return 0;
  } catch (const std::exception& e) {
    fail(std::string(kStartFailed) + ": " + e.what());
  } catch (...) {
    fail(std::string(kStartFailed) + ": unknown error");
  }
  return kStartFailure;
}

}  // namespace vandrel
