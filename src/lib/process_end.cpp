#include "lib/process_end.h"

#include <unistd.h>

#include <cstdio>

namespace brivel {

void end_process(int code) {
  std::fflush(stdout);
  ::_exit(code);
}

}  // namespace brivel
