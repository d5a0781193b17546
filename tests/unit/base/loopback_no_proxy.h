// Loopback requests go straight to the stand-ins whatever proxy the machine names. Set
// before main, while the process has one thread: libcurl reads these at every request.
#pragma once

#include <cstdlib>

namespace stand_in {

inline const bool loopback_without_proxy = [] {
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  return true;
}();

}  // namespace stand_in
