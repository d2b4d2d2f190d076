// Entry point of the service. Start-up, the command line and the HTTP server
// arrive with the service issue; until then the program says so and fails.
#include <cstdio>

int main() {
  std::fputs("korvelin-web: the service is not built yet\n", stderr);
  return 1;
}
