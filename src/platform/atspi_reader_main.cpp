// brivel-reader: the application's AT-SPI client, in a process of its own. For each line on its
// input it reads the foreground window once and writes one JSON line: the reading, or null.
// Usage: brivel-reader PARENT_PID [--walk-budget-ms MS]
//   PARENT_PID: the parent's windows are never read. --walk-budget-ms: the window walks' time bound
//   (800 ms unless given; tests shorten it to meet walks that cannot finish in one reading).
// Ends at end of input. What it learns of the windows it reads is kept for its whole life.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "lib/reader.h"
#include "platform/atspi_desktop.h"

int main(int argc, char** argv) {
  using namespace brivel;
  const bool budget_given = argc == 4 && std::strcmp(argv[2], "--walk-budget-ms") == 0;
  const std::chrono::milliseconds budget{budget_given ? std::atoll(argv[3]) : 0};
  if (argc != 2 && !(budget_given && budget.count() > 0)) {
    std::cerr << "usage: brivel-reader PARENT_PID [--walk-budget-ms MS]\n";
    return 2;
  }
  const int64_t parent = std::atoll(argv[1]);
  std::unique_ptr<Accessibility> desktop = create_atspi_desktop();
  ReaderMemory memory;  // holds elements of the desktop's: let go first
  if (budget_given) memory.walk_budget = budget;
  const SteadyClock now = [] { return std::chrono::steady_clock::now(); };
  std::string request;
  while (std::getline(std::cin, request)) {
    std::optional<FrontText> front = read_window(*desktop, now, parent, &memory);
    std::cout << (front ? front_text_json(*front).dump() : "null") << std::endl;
  }
  return 0;
}
