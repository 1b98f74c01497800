// The page codec of the encrypted databases, registered with the SQLite codec framework as the
// default cipher so that sqlite3_key(db, key, 16) switches it on. The file layout is described in
// docs/page-codec.md.
#pragma once

namespace Qorvel::codec {

// Registers the codec once per process, before any connection opens; true when it is in force.
// Safe to call from any thread and any number of times.
bool EnsurePageCodecRegistered();

}  // namespace Qorvel::codec
