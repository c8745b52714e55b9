#pragma once

// The phone's remote calls for the sealed files of the file store, by ranges (the phone opens
// them itself):
//   "blob.size"  id                                   → byte count of the sealed file, or null
//   "blob.read"  {"id", "offset", "length"}           → the bytes (fewer at the end)
//   "blob.write" {"id", "offset", "bytes", "last"}    → null once written
// Ranges are checked before the store is touched: offset ≥ 0, 1 ≤ length ≤ 4 MiB for a read,
// at most 4 MiB per written piece and offset + count ≤ 200 MiB + 1 KiB, all in 64-bit; a wrong
// range fails with "Ungültiger Ausschnitt". The store's own rules (id pattern, pieces that
// continue the partial file, the rename on the last piece) apply on top; their refusals reach the
// phone as "Bad state: …" and "Invalid argument(s) (<name>): …".

#include "features/attachments/data/local_blob_store.h"
#include "features/devices/link/rpc_peer.h"

namespace tervix {

struct BlobLimits {
    static constexpr qint64 maxPiece = 4 * 1024 * 1024;
    static constexpr qint64 maxFile = 209'716'224;
};

void serveBlobs(RpcPeer& peer, const LocalBlobStore& blobs);

} // namespace tervix
