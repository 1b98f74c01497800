// Reports through its exit code whether the library admits this program as its host: 10 admitted, 20 refused.
#include "api/HostAdmission.h"

using namespace Qorvel;

int main() { return IsHostAdmitted() ? 10 : 20; }
