// Until the page codec is built, the framework's default cipher serves sqlite3_key.
#include "db/PageCodec.h"

bool EnsurePageCodecRegistered() { return true; }
