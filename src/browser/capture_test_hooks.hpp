#pragma once
// Whole-app tests point the capture at local stand-ins of the platform's site and webcast host,
// whose names are compiled in. Only builds with BRIMO_TEST_HOOKS read the two variables:
//   BRIMO_TEST_CAPTURE_CONNECT_TO  "host:port:address:port" entries, comma separated: Chromium
//                                  resolves each host:port to the address, and the relay's own
//                                  connections to it go there too; host names are still checked
//                                  against the certificates.
//   BRIMO_TEST_CAPTURE_CA          a PEM trust anchor: the relay's TLS checks accept it beside the
//                                  system's roots, and Chromium accepts a chain that holds its key.
// Any other build has no code that reads them: these calls change nothing there.
#include <boost/asio/ssl/context.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimo::browser {

// `relay_connect_target` (relay_env.hpp) is the relay's side of BRIMO_TEST_CAPTURE_CONNECT_TO.

// The capture browser's extra arguments of the hooks.
std::vector<std::string> capture_test_chromium_args();

// Adds the test trust anchor to a relay TLS context.
void add_capture_test_ca(boost::asio::ssl::context& tls);

}  // namespace brimo::browser
