// vandrel-sysinfo: prints the facts of this PC that the system-information command reports, as one
// line of JSON. Its one argument is the portable root, taken as data (never as an option).
#include <cstdio>
#include <string>

#include "src/lib/host_facts.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vandrel-sysinfo ROOT\n", stderr);
    return 2;
  }
  const std::string json = vandrel::host_facts_json(vandrel::read_host_facts(argv[1])) + "\n";
  if (std::fwrite(json.data(), 1, json.size(), stdout) != json.size() || std::fflush(stdout) != 0) return 1;
  return 0;
}
