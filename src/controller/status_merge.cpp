/*
 * Folds an observed connection status into the one on screen, and swaps the runtime's error text
 * for the client's own wording.
 */
#include "controller/status_merge.h"

#include "copy/error_classification.h"

namespace brimlo {

ConnectionStatus mergeConnectionStatus(const ConnectionStatus &current, const ConnectionStatus &incoming) {
    // An older sample is dropped whole; if either timestamp is missing, the incoming status is
    // used.
    if (current.sampledAt && incoming.sampledAt && *incoming.sampledAt < *current.sampledAt)
        return current;
    ConnectionStatus merged = incoming;
    // If the current phase is connecting and the incoming status says disconnected, the merge
    // keeps the incoming fields but leaves the phase at connecting.
    if (current.phase == ConnectionPhase::connecting && incoming.phase != ConnectionPhase::connected)
        merged.phase = ConnectionPhase::connecting;
    else if (current.phase == ConnectionPhase::disconnecting && incoming.phase != ConnectionPhase::disconnected)
        merged.phase = ConnectionPhase::disconnecting;
    return merged;
}

ConnectionStatus withClientErrorText(ConnectionStatus status) {
    status.lastError = statusErrorText(status.lastError);
    return status;
}

} // namespace brimlo
