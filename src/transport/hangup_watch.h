// Notices a client that hangs up while its request is being handled, without
// reading any of its bytes: HTTP/1.1 reads nothing more from the connection
// until the answer is written, so the end of the stream would go unseen.
#pragma once

#include <memory>

#include "transport/connection.h"

namespace ostrel {

// Raises connection->gone when the peer closes or resets the connection.
// Watching ends at the first readable event (pipelined bytes mean the client
// is still there) or when the socket's operations are cancelled; cancel them
// before the connection is read or written again.
void watch_for_hangup(std::shared_ptr<ServerConnection> connection);

}  // namespace ostrel
