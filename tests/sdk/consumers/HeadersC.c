/* Every public header, twice over (guards) and in both orders of inclusion, as C. */
#include <QorvelRPC32.h>
#include <QVPSAPI.h>
#include <QVPSAPICom.h>
#include <Ondrix64.h>
#include <QVPSAPI.h>
#include <QorvelRPC32.h>

/* The prototypes and the pointer types of the ordinal interface agree. */
static BridgeConnectFn const connect_matches = BridgeConnect;
static BridgeRunServerFn const run_matches = BridgeRunServer;

int header_check_c(void) {
    ProgramStatisticsRecord record = {QVPS_RECORD_SIZE, 0, {0, 0}, 0};
    return (int)record.cbSize + (connect_matches != 0) + (run_matches != 0);
}
