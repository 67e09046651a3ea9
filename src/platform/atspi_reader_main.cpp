// brivel-reader: the application's AT-SPI client, in a process of its own. For each line on its
// input it reads the foreground window once and writes one JSON line: the reading, or null.
// Usage: brivel-reader PARENT_PID   (the parent's windows are never read). Ends at end of input.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "lib/reader.h"
#include "platform/atspi_desktop.h"

int main(int argc, char** argv) {
  using namespace brivel;
  if (argc != 2) {
    std::cerr << "usage: brivel-reader PARENT_PID\n";
    return 2;
  }
  const int64_t parent = std::atoll(argv[1]);
  std::unique_ptr<Accessibility> desktop = create_atspi_desktop();
  const SteadyClock now = [] { return std::chrono::steady_clock::now(); };
  std::string request;
  while (std::getline(std::cin, request)) {
    std::optional<FrontText> front = read_window(*desktop, now, parent);
    std::cout << (front ? front_text_json(*front).dump() : "null") << std::endl;
  }
  return 0;
}
