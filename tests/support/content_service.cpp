#include "support/content_service.hpp"

#include <cstdlib>

namespace brimo::test {

StandIn& shared_content_service() {
  static StandIn* s = [] {
    auto* svc = new StandIn("content");
    ::setenv("BRIMO_CONTENT_SERVER_URL", svc->origin().c_str(), 1);
    return svc;
  }();
  return *s;
}

}  // namespace brimo::test
