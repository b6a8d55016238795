// The zoziveded-bridge executable: the same application behind the
// loopback browser bridge.
#include "lib/startup.h"

int main(int argc, char** argv) {
  zoz::app::run(zoz::app::ShellKind::bridge, argc, argv);
}
