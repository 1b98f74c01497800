// Every public header as C++, with the C++ declarations of the COM interfaces.
#include <Ondrix64.h>
#include <QVPSAPI.h>
#include <QVPSAPICom.h>
#include <QorvelRPC32.h>

#include <type_traits>

static_assert(std::is_same<decltype(&BridgeConnect), BridgeConnectFn>::value, "ordinal prototypes");
static_assert(std::is_same<decltype(&BridgeIsServerListening), BridgeIsServerListeningFn>::value,
              "ordinal prototypes");
static_assert(std::is_base_of<IUnknown, IQorvelProgramStatistics>::value, "COM interface");
static_assert(std::is_base_of<IDispatch, IProcessInfo64>::value, "dual interface");

int header_check_cxx() { return static_cast<int>(sizeof(ProgramStatisticsRecord)); }
