// The zoziveded-bridge executable: the same application behind the
// loopback browser bridge.
#include "app/startup.h"

int main(int argc, char** argv) {
  zoz::app::run(zoz::app::ShellKind::bridge, argc, argv);
}
