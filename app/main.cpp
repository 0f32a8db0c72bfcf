#include <cstring>
#include <exception>
#include <iostream>

#include "app/commands.h"
#include "app/help.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::settle_time_zone();
  // The node loads the whole game world at start. A stop signal sent while
  // it runs itself again waits for the node's own handler (run_node).
  if (argc > 1 && std::strcmp(argv[1], "node") == 0 && !ZezozuRiziv::asks_for_help(argc, argv)) {
    platform::hold_stop_signals();
    platform::reexec_with_huge_page_heap(argv);
  }
  // Our own code reports failures as values; this only keeps an exhausted
  // machine (bad_alloc) from ending in an abort with no word.
  try {
    return ZezozuRiziv::run_command_line(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "[ERRORE] Arresto imprevisto: " << e.what() << "\n";
    return 1;
  }
}
