// A class object registered with COM (the cookie CoRegisterClassObject gives), revoked when its owner
// goes. Declare it after the apartment guard, so that the class object is revoked before COM ends.
#pragma once

#include <objbase.h>

#include "winsupport/UniqueResource.h"

namespace qv {

inline void RevokeClassObject(DWORD cookie) noexcept { ::CoRevokeClassObject(cookie); }
using ClassObjectRegistration = UniqueResource<NullIsNoneTraits<DWORD, &RevokeClassObject>>;

}  // namespace qv
