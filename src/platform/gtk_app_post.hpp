#pragma once
// Closures onto the GTK main loop from any thread.
#include <functional>

namespace brimo::platform {

// Queues `fn` on the default main context; always runs later, never inline.
void post_to_main(std::function<void()> fn);

}  // namespace brimo::platform
