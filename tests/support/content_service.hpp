#pragma once
// One content stand-in for the whole test process, named as the content service origin before the
// service configuration is first read (it is read once per process).
#include "support/stand_in.hpp"

namespace brimo::test {

StandIn& shared_content_service();

}  // namespace brimo::test
